import type { NoteSummary } from '../../api/types';
import { appStore, useApp } from '../../store';
import { purgeNoteQuestion, trashNoteQuestion } from './confirmations';
import { relativeTime } from './tree';

const oneLine = (text: string) => text.replace(/[\r\n]+/g, ' ');

/** Pin and trash for a live note, restore and delete for a trashed one; clicks stay here. */
export function NoteRowActions({ note }: { note: NoteSummary }) {
  const { pinNote, askConfirm, deleteNote, restoreNote, purgeNote } = appStore.getState();
  const stop = (action: () => void) => (event: React.MouseEvent) => {
    event.stopPropagation();
    action();
  };
  if (note.deleted_at !== null) {
    return (
      <span className="row-actions">
        <button type="button" title="Restore" aria-label="Restore" onClick={stop(() => void restoreNote(note.id))}>
          ↩
        </button>
        <button
          type="button"
          title="Delete forever"
          aria-label="Delete forever"
          onClick={stop(() => askConfirm({ ...purgeNoteQuestion(note), onConfirm: () => purgeNote(note.id) }))}
        >
          ✕
        </button>
      </span>
    );
  }
  const pinLabel = note.pinned ? 'Unpin' : 'Pin to top';
  return (
    <span className="row-actions">
      <button type="button" title={pinLabel} aria-label={pinLabel} onClick={stop(() => void pinNote(note.id, !note.pinned))}>
        {note.pinned ? '📌' : '📍'}
      </button>
      <button
        type="button"
        title="Move to trash"
        aria-label="Move to trash"
        onClick={stop(() => askConfirm({ ...trashNoteQuestion(note), onConfirm: () => deleteNote(note.id) }))}
      >
        🗑
      </button>
    </span>
  );
}

/** One note of a flat list (search results or the Trash). */
export function NoteRow({ note }: { note: NoteSummary }) {
  const active = useApp((state) => state.activeTabId === note.id);
  const trashed = note.deleted_at !== null;
  const second = trashed ? `from ${note.location ?? ''}` : oneLine(note.preview);
  return (
    <div
      className={`note-row${active ? ' row-active' : ''}`}
      role="listitem"
      aria-label={note.title || 'Untitled'}
      onClick={() => {
        if (!trashed) void appStore.getState().openNote(note.id);
      }}
    >
      <div className="note-row-line">
        {!trashed && note.pinned && <span aria-hidden="true">📌</span>}
        <span className="row-title">{note.title || 'Untitled'}</span>
        <NoteRowActions note={note} />
      </div>
      <div className="note-row-detail">
        <span>{relativeTime(note.updated_at)}</span> <span>{second}</span>
      </div>
    </div>
  );
}
