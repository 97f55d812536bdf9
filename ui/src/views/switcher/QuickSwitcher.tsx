import { useEffect, useMemo, useRef, useState } from 'react';
import { appStore, useApp } from '../../store';
import { oneLine } from '../related/relatedLists';
import { switcherResults } from './ranking';

/** Ctrl+K: jump to a note by typing part of its title. */
export function QuickSwitcher({ onClose }: { onClose: () => void }) {
  const notes = useApp((state) => state.notes);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const results = useMemo(() => switcherResults(notes, query), [notes, query]);
  const list = useRef<HTMLUListElement>(null);

  useEffect(() => {
    list.current?.children[selected]?.scrollIntoView({ block: 'nearest' });
  }, [selected, results]);

  const pick = (index: number) => {
    const note = results[index];
    onClose();
    const { openNote, newNote } = appStore.getState();
    if (note) void openNote(note.id);
    else if (query.trim() !== '') void newNote();
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === 'ArrowDown') setSelected((index) => Math.min(index + 1, Math.max(results.length - 1, 0)));
    else if (event.key === 'ArrowUp') setSelected((index) => Math.max(index - 1, 0));
    else if (event.key === 'Enter') pick(selected);
    else if (event.key === 'Escape') onClose();
    else return;
    event.preventDefault();
  };

  return (
    <div
      className="backdrop switcher-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="dialog switcher" role="dialog" aria-label="Quick switcher">
        <input
          className="switcher-field"
          placeholder="Jump to note…"
          aria-label="Jump to note"
          autoFocus
          spellCheck={false}
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            setSelected(0);
          }}
          onKeyDown={onKeyDown}
        />
        {results.length === 0 ? (
          <p className="switcher-empty">
            {query.trim() !== '' ? 'No matches — press Enter to create a new note' : 'No notes'}
          </p>
        ) : (
          <ul className="switcher-results" role="listbox" ref={list}>
            {results.map((note, index) => (
              <li
                key={note.id}
                role="option"
                aria-selected={index === selected}
                className={index === selected ? 'switcher-row selected' : 'switcher-row'}
                onMouseMove={() => setSelected(index)}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => pick(index)}
              >
                <span className="switcher-title">
                  {note.pinned ? '📌 ' : ''}
                  {note.title || 'Untitled'}
                </span>
                <span className="switcher-preview">{oneLine(note.preview)}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
