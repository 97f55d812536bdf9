import { useApp, appStore } from '../../store';
import type { TrashedFolder } from '../../api/types';
import { purgeFolderQuestion } from './confirmations';
import { NoteRow } from './NoteRow';

function TrashFolderRow({ folder }: { folder: TrashedFolder }) {
  const { restoreFolder, purgeFolder, askConfirm } = appStore.getState();
  return (
    <div className="note-row" role="listitem" aria-label={folder.name}>
      <div className="note-row-line">
        <span aria-hidden="true">📁</span>
        <span className="row-title">{folder.name}</span>
        <span className="row-actions row-actions-shown">
          <button
            type="button"
            title="Restore folder and contents"
            aria-label="Restore folder and contents"
            onClick={() => void restoreFolder(folder.id)}
          >
            ↩
          </button>
          <button
            type="button"
            title="Delete forever"
            aria-label="Delete forever"
            onClick={() => askConfirm({ ...purgeFolderQuestion(folder), onConfirm: () => purgeFolder(folder.id) })}
          >
            ✕
          </button>
        </span>
      </div>
      <div className="note-row-detail">
        from {folder.location}
        {folder.note_count > 0 ? ` · ${folder.note_count} note(s)` : ''}
      </div>
    </div>
  );
}

export function TrashList() {
  const trash = useApp((state) => state.trash);
  if (trash.notes.length === 0 && trash.folders.length === 0) return <p className="sidebar-empty">Trash is empty</p>;
  return (
    <div className="flat-list" role="list" aria-label="Trash">
      {trash.folders.map((folder) => (
        <TrashFolderRow key={folder.id} folder={folder} />
      ))}
      {trash.notes.map((note) => (
        <NoteRow key={note.id} note={note} />
      ))}
    </div>
  );
}
