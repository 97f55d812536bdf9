# Lists pairs of modules under src/ that include each other (usage: tools/module_cycles.py [src]).
import os,re,sys,itertools
root=sys.argv[1] if len(sys.argv)>1 else 'src'
edges={}
for d,_,fs in os.walk(root):
    for f in fs:
        if not f.endswith(('.cpp','.hpp')): continue
        p=os.path.join(d,f); rel=os.path.relpath(p,root)
        mod=rel.split(os.sep)[0] if os.sep in rel else '(top)'
        for line in open(p,errors='replace'):
            m=re.match(r'\s*#\s*include\s+"([^/"]+)/',line)
            if m and m.group(1)!=mod:
                edges.setdefault(mod,{}).setdefault(m.group(1),[]).append(rel)
for a in sorted(edges):
    for b in sorted(edges[a]):
        if a<b and a in edges.get(b,{}):
            print(f"{a} <-> {b}: {edges[a][b][:3]} / {edges[b][a][:3]}")
