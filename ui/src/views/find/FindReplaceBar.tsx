import { useEffect, useRef, useState } from 'react';
import { getActiveEditor } from '../../api/activeEditor';
import { searchStateOf } from '../../editor/searchReplace';

/** The count shown beside the find field. */
export function countText(query: string, count: number): string {
  if (query === '') return '';
  return count === 0 ? 'No results' : `${count} found`;
}

const readCount = () => {
  const editor = getActiveEditor();
  return editor ? searchStateOf(editor.state).results.length : 0;
};

/** Ctrl+F / Ctrl+H: find (and replace) in the open note. */
export function FindReplaceBar({ showReplace, onClose }: { showReplace: boolean; onClose: () => void }) {
  const [query, setQuery] = useState('');
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [replacement, setReplacement] = useState('');
  const [count, setCount] = useState(0);
  const findField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    findField.current?.focus();
    findField.current?.select();
  }, [showReplace]);

  useEffect(() => () => void getActiveEditor()?.commands.clearSearch(), []);

  const search = (text: string, matchCase: boolean) => {
    getActiveEditor()?.commands.setSearch(text, matchCase);
    setCount(readCount());
  };
  const next = (backwards: boolean) => {
    getActiveEditor()?.commands.findNext(backwards);
    findField.current?.focus();
  };
  const replace = (all: boolean) => {
    const commands = getActiveEditor()?.commands;
    if (all) commands?.replaceAllMatches(replacement);
    else commands?.replaceCurrent(replacement);
    setCount(readCount());
  };
  const close = () => {
    onClose();
    getActiveEditor()?.commands.focus();
  };
  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      next(event.shiftKey);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close();
    }
  };
  const none = count === 0;

  return (
    <div className="find-bar" role="search">
      <div className="find-row">
        <input
          ref={findField}
          placeholder="Find"
          aria-label="Find"
          spellCheck={false}
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            search(event.target.value, caseSensitive);
          }}
          onKeyDown={onKeyDown}
        />
        <span className="find-count">{countText(query, count)}</span>
        <button type="button" title="Previous (Shift+Enter)" aria-label="Previous" disabled={none} onClick={() => next(true)}>
          ↑
        </button>
        <button type="button" title="Next (Enter)" aria-label="Next" disabled={none} onClick={() => next(false)}>
          ↓
        </button>
        <button
          type="button"
          title="Match case"
          aria-label="Match case"
          aria-pressed={caseSensitive}
          className={caseSensitive ? 'tool-active' : ''}
          onClick={() => {
            setCaseSensitive(!caseSensitive);
            search(query, !caseSensitive);
          }}
        >
          Aa
        </button>
        <button type="button" title="Close (Esc)" aria-label="Close" onClick={close}>
          ✕
        </button>
      </div>
      {showReplace && (
        <div className="find-row">
          <input
            placeholder="Replace with"
            aria-label="Replace with"
            spellCheck={false}
            value={replacement}
            onChange={(event) => setReplacement(event.target.value)}
            onKeyDown={onKeyDown}
          />
          <button type="button" disabled={none} onClick={() => replace(false)}>
            Replace
          </button>
          <button type="button" disabled={none} onClick={() => replace(true)}>
            Replace All
          </button>
        </div>
      )}
    </div>
  );
}
