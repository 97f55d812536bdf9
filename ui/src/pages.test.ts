// The core serves the pages with a Content-Security-Policy that allows scripts
// from the page's own origin only: an inline script would simply not run.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

function scripts(html: string) {
  return [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)].map((m) => ({
    attributes: m[1],
    body: m[2],
  }));
}

const page = (name: string) => readFileSync(new URL(`../${name}`, import.meta.url), 'utf8');

describe.each(['index.html', 'splashscreen.html'])('%s', (name) => {
  const html = page(name);

  it('loads its script from a file and has no inline script', () => {
    const found = scripts(html);
    expect(found.length).toBeGreaterThan(0);
    for (const script of found) {
      expect(script.attributes).toMatch(/\bsrc="[^"]+"/);
      expect(script.body.trim()).toBe('');
    }
    expect(html).not.toMatch(/\son[a-z]+\s*=/i);
  });
});

describe('splashscreen.html', () => {
  const html = page('splashscreen.html');

  it('does not load the main page or its stylesheet', () => {
    const sources = [...html.matchAll(/\b(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
    expect(sources).toEqual(['/favicon.png', '/src/splash/entry.ts']);
  });

  it('has the elements its script fills in', () => {
    expect(html).toMatch(/id="status"/);
    expect(html).toMatch(/id="ver"/);
  });
});
