// The left column: search and new note, the list's header with the sort choice
// or "Empty trash", the tree or a flat list, and the Trash and Settings switches.
import type { SortMode } from '../../api/types';
import { appStore, useApp } from '../../store';
import { emptyTrashQuestion } from './confirmations';
import { FolderTree } from './FolderTree';
import { NoteRow } from './NoteRow';
import { TrashList } from './TrashList';
import { VirtualList } from './VirtualList';

export function Sidebar({ onOpenSettings }: { onOpenSettings: () => void }) {
  const searchQuery = useApp((state) => state.searchQuery);
  const showTrash = useApp((state) => state.showTrash);
  const searching = searchQuery.trim() !== '';
  const store = appStore.getState();

  return (
    <aside className="sidebar" aria-label="Sidebar">
      <div className="sidebar-top">
        <input
          type="search"
          className="sidebar-search"
          placeholder="Search notes…"
          aria-label="Search notes"
          value={searchQuery}
          onChange={(event) => void store.setSearchQuery(event.target.value)}
        />
        <button type="button" className="new-note" title="New note (Ctrl+N)" aria-label="New note" onClick={() => void store.newNote()}>
          +
        </button>
      </div>
      <SidebarHeader />
      <div className="sidebar-body">{showTrash ? <TrashList /> : searching ? <SearchResults /> : <FolderTree />}</div>
      <footer className="sidebar-footer">
        <button
          type="button"
          className={showTrash ? 'footer-on' : ''}
          aria-pressed={showTrash}
          onClick={() => void store.setShowTrash(!showTrash)}
        >
          🗑 Trash
        </button>
        <button type="button" onClick={onOpenSettings}>
          ⚙ Settings
        </button>
      </footer>
    </aside>
  );
}

function SidebarHeader() {
  const showTrash = useApp((state) => state.showTrash);
  const searching = useApp((state) => state.searchQuery.trim() !== '');
  const sortMode = useApp((state) => state.sortMode);
  const trash = useApp((state) => state.trash);
  const store = appStore.getState();
  const trashHasItems = trash.notes.length + trash.folders.length > 0;

  return (
    <div className="sidebar-header">
      <span className="sidebar-heading">{showTrash ? 'Trash' : searching ? 'Results' : 'Notes'}</span>
      {showTrash ? (
        trashHasItems && (
          <button
            type="button"
            className="button-danger"
            onClick={() => store.askConfirm({ ...emptyTrashQuestion(trash), onConfirm: store.emptyTrash })}
          >
            Empty trash
          </button>
        )
      ) : (
        <select
          title="Sort notes"
          aria-label="Sort notes"
          value={sortMode}
          onChange={(event) => void store.setSortMode(event.target.value as SortMode)}
        >
          <option value="modified">Modified</option>
          <option value="created">Created</option>
          <option value="title">Title</option>
        </select>
      )}
    </div>
  );
}

function SearchResults() {
  const notes = useApp((state) => state.notes);
  if (notes.length === 0) return <p className="sidebar-empty">No matches</p>;
  return (
    <VirtualList items={notes} rowHeight={48} label="Results" render={(note) => <NoteRow note={note} />} />
  );
}
