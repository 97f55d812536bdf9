import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../api';
import { appStore, useApp } from '../../store';
import { copyAs, exportHtml, exportMarkdown, exportPdf, printNote, shareNote, type CopyKind } from './noteActions';

type Submenu = 'export' | 'copy' | null;

/** Runs a note action with the note as stored and shows its message or failure. */
export function runNoteAction(noteId: string, action: (title: string, content: string) => Promise<string | void | undefined>) {
  const { openNotes, showToast } = appStore.getState();
  const note = openNotes[noteId];
  if (!note) return;
  action(note.title, note.content).then(
    (message) => {
      if (message) showToast(message);
    },
    (error) => showToast(errorText(error)),
  );
}

/** Closes a menu on a mouse-down anywhere outside it. */
export function useOutsideClose(open: boolean, close: () => void) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) close();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open, close]);
  return ref;
}

export function NoteActionsMenu({ noteId }: { noteId: string }) {
  const isOpenNote = useApp((state) => noteId in state.openNotes);
  const [open, setOpen] = useState(false);
  const [submenu, setSubmenu] = useState<Submenu>(null);
  const close = useCallback(() => setOpen(false), []);
  const ref = useOutsideClose(open, close);
  if (!isOpenNote) return null;

  const choose = (action: (title: string, content: string) => Promise<string | void | undefined>) => {
    setOpen(false);
    setSubmenu(null);
    runNoteAction(noteId, action);
  };
  const copy = (kind: CopyKind) => choose((_title, content) => copyAs(kind, content));
  const entry = (label: string, onClick: () => void, hint?: string) => (
    <button type="button" role="menuitem" onMouseDown={(event) => event.preventDefault()} onClick={onClick}>
      {label}
      {hint && <span className="menu-hint">{hint}</span>}
    </button>
  );
  const parent = (label: string, name: Exclude<Submenu, null>, children: React.ReactNode) => (
    <div className="menu-parent" onMouseEnter={() => setSubmenu(name)} onMouseLeave={() => setSubmenu(null)}>
      <button type="button" role="menuitem" aria-haspopup="menu" onClick={() => setSubmenu(name)}>
        {label} ▸
      </button>
      {submenu === name && (
        <div className="toolbar-dropdown submenu" role="menu">
          {children}
        </div>
      )}
    </div>
  );

  return (
    <div className="toolbar-group note-actions" ref={ref}>
      <button
        type="button"
        title="Note actions — print, export, copy, share"
        aria-label="Note actions — print, export, copy, share"
        onMouseDown={(event) => event.preventDefault()}
        onClick={() => setOpen((shown) => !shown)}
      >
        ⋯
      </button>
      {open && (
        <div className="toolbar-dropdown note-actions-menu" role="menu">
          {entry('Print…', () => choose(printNote), 'Ctrl+P')}
          {parent(
            'Export',
            'export',
            <>
              {entry('PDF…', () => choose(exportPdf))}
              {entry('Markdown (.md)…', () => choose(exportMarkdown))}
              {entry('HTML…', () => choose(exportHtml))}
            </>,
          )}
          {parent(
            'Copy as',
            'copy',
            <>
              {entry('Markdown', () => copy('markdown'))}
              {entry('Plain text', () => copy('text'))}
              {entry('HTML', () => copy('html'))}
            </>,
          )}
          {entry('Share…', () => choose(shareNote))}
        </div>
      )}
    </div>
  );
}
