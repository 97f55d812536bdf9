// The sidebar's tree: pinned notes, then the root, the folders and the notes in
// them. Folders and notes move by drag and drop; the tree has its own keyboard
// cursor, inline renaming, a context menu and a "Move to…" dialog.
import { memo, useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type RefObject } from 'react';
import type { Folder, NoteSummary } from '../../api/types';
import { appStore, useApp } from '../../store';
import { useDialogEscape } from '../main/dialogEscape';
import { trashFolderQuestion, trashNoteQuestion } from './confirmations';
import { NoteRowActions } from './NoteRow';
import { buildTreeRows, canDrop, relativeTime, type DragItem, type TreeRow } from './tree';
import { VirtualList } from './VirtualList';

const FOLDER_TYPE = 'application/x-tarnwick-folder';
const NOTE_TYPE = 'application/x-tarnwick-note';
const ROW_HEIGHT = 28;

type Editing = { kind: 'folder' | 'note'; id: string; text: string } | null;
type NewFolder = { parent: string | null; text: string } | null;
type MenuTarget = { kind: 'root' } | { kind: 'folder'; folder: Folder } | { kind: 'note'; note: NoteSummary };
type Menu = { x: number; y: number; target: MenuTarget } | null;
type DisplayRow = TreeRow | { kind: 'new-folder'; depth: number };

function useExpanded(): Set<string> {
  const stored = useApp((state) => state.settings.expanded_folders);
  return useMemo(() => new Set(Array.isArray(stored) ? stored.filter((id) => typeof id === 'string') : []), [stored]);
}

/**
 * The note list, or while the first one is on its way its first rows, when they
 * are what the top of the tree shows: the pinned notes lead the list, and with
 * every folder closed the notes at the top level follow in list order. An open
 * folder's notes may lie anywhere in the list, so then the tree waits for all.
 */
function useShownNotes(folders: readonly Folder[], expanded: ReadonlySet<string>): NoteSummary[] {
  const notes = useApp((state) => state.notes);
  const firstRows = useApp((state) => state.firstRows);
  if (notes.length > 0 || !firstRows || folders.some((folder) => expanded.has(folder.id))) return notes;
  return firstRows;
}

function toggleFolder(expanded: Set<string>, id: string) {
  const next = new Set(expanded);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  void appStore.getState().setExpandedFolders([...next]);
}

function dragItemOf(event: DragEvent): DragItem | null {
  const types = event.dataTransfer.types;
  if (types.includes(FOLDER_TYPE)) return { kind: 'folder', id: '' };
  if (types.includes(NOTE_TYPE)) return { kind: 'note', id: '' };
  return null;
}

export function FolderTree() {
  const folders = useApp((state) => state.folders);
  const expanded = useExpanded();
  const notes = useShownNotes(folders, expanded);
  const selectedFolderId = useApp((state) => state.selectedFolderId);
  const showTrash = useApp((state) => state.showTrash);
  const activeTabId = useApp((state) => state.activeTabId);

  const [editing, setEditing] = useState<Editing>(null);
  const [newFolder, setNewFolder] = useState<NewFolder>(null);
  const [dropTarget, setDropTarget] = useState<string | null | undefined>(undefined);
  const [dragging, setDragging] = useState<DragItem | null>(null);
  const [menu, setMenu] = useState<Menu>(null);
  const [moving, setMoving] = useState<NoteSummary | null>(null);
  const [cursor, setCursor] = useState(0);

  const pinned = useMemo(() => notes.filter((note) => note.pinned), [notes]);
  const treeRows = useMemo(
    () => buildTreeRows(folders, notes.filter((note) => !note.pinned), expanded),
    [folders, notes, expanded],
  );
  // The new-folder field is a row of its own at `fieldAt`; the rows after it are
  // one place further down than in the tree.
  const { rows, fieldAt } = useMemo((): { rows: DisplayRow[]; fieldAt: number } => {
    if (!newFolder) return { rows: treeRows, fieldAt: treeRows.length };
    const at = newFolder.parent === null ? 1 : treeRows.findIndex((row) => row.kind === 'folder' && row.folder.id === newFolder.parent) + 1;
    const depth = newFolder.parent === null ? 1 : (treeRows[at - 1]?.depth ?? 0) + 1;
    return { rows: [...treeRows.slice(0, at), { kind: 'new-folder', depth }, ...treeRows.slice(at)], fieldAt: at };
  }, [treeRows, newFolder]);

  const store = appStore.getState();

  const selectRow = (row: TreeRow | undefined) => {
    if (!row) return;
    if (row.kind === 'root') void store.setSelectedFolder(null);
    else if (row.kind === 'folder') void store.setSelectedFolder(row.folder.id);
    else void store.setSelectedFolder(folders.some((f) => f.id === row.note.folder_id) ? row.note.folder_id : null);
  };

  const moveCursor = (index: number) => {
    const bounded = Math.max(0, Math.min(treeRows.length - 1, index));
    setCursor(bounded);
    selectRow(treeRows[bounded]);
  };

  const startRename = (row: TreeRow | MenuTarget) => {
    if (row.kind === 'folder') setEditing({ kind: 'folder', id: row.folder.id, text: row.folder.name });
    if (row.kind === 'note') setEditing({ kind: 'note', id: row.note.id, text: row.note.title });
  };

  const commitRename = () => {
    if (!editing) return;
    const text = editing.text.trim();
    setEditing(null);
    if (editing.kind === 'folder') {
      const old = folders.find((folder) => folder.id === editing.id);
      void store.renameFolder(editing.id, text || old?.name || '');
    } else {
      const old = notes.find((note) => note.id === editing.id);
      if (text !== '' && text !== old?.title) void store.renameNote(editing.id, text);
    }
  };

  const commitNewFolder = async () => {
    if (!newFolder) return;
    const name = newFolder.text.trim();
    if (name === '') return;
    setNewFolder(null);
    await store.addFolder(name, newFolder.parent);
    if (newFolder.parent) await store.expandFolderChain(newFolder.parent);
  };

  const openNewFolder = (parent: string | null) => {
    if (parent && !expanded.has(parent)) toggleFolder(expanded, parent);
    setNewFolder({ parent, text: '' });
  };

  const onTreeKey = (event: KeyboardEvent) => {
    if (editing || newFolder || event.target !== event.currentTarget) return;
    const row = treeRows[cursor];
    switch (event.key) {
      case 'ArrowDown':
        moveCursor(cursor + 1);
        break;
      case 'ArrowUp':
        moveCursor(cursor - 1);
        break;
      case 'ArrowRight':
        if (row?.kind === 'folder') {
          if (expanded.has(row.folder.id)) moveCursor(cursor + 1);
          else toggleFolder(expanded, row.folder.id);
        }
        break;
      case 'ArrowLeft': {
        if (!row || row.kind === 'root') break;
        if (row.kind === 'folder' && expanded.has(row.folder.id)) {
          toggleFolder(expanded, row.folder.id);
          break;
        }
        const parent = row.kind === 'folder' ? row.folder.parent_id : row.note.folder_id;
        const parentRow = treeRows.findIndex((r) => r.kind === 'folder' && r.folder.id === parent);
        moveCursor(parentRow < 0 ? 0 : parentRow);
        break;
      }
      case 'Enter':
        if (row?.kind === 'note') void store.openNote(row.note.id);
        else if (row?.kind === 'folder') {
          selectRow(row);
          toggleFolder(expanded, row.folder.id);
        } else selectRow(row);
        break;
      case 'F2':
        if (row && row.kind !== 'root') {
          event.preventDefault();
          startRename(row);
        }
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  // Drag and drop: the item travels in the drag data; its id is read on drop.
  const startDrag = (event: DragEvent, item: DragItem) => {
    event.dataTransfer.setData(item.kind === 'folder' ? FOLDER_TYPE : NOTE_TYPE, item.id);
    event.dataTransfer.effectAllowed = 'move';
    setDragging(item);
  };
  const endDrag = () => {
    setDragging(null);
    setDropTarget(undefined);
  };
  const dropProps = (target: string | null) => ({
    onDragOver: (event: DragEvent) => {
      const item = dragging ?? dragItemOf(event);
      if (!item || !canDrop(folders, item, target)) {
        event.dataTransfer.dropEffect = 'none';
        return;
      }
      event.preventDefault();
      event.dataTransfer.dropEffect = 'move';
      setDropTarget(target);
    },
    onDragLeave: () => setDropTarget(undefined),
    onDrop: async (event: DragEvent) => {
      event.preventDefault();
      endDrag();
      const folderId = event.dataTransfer.getData(FOLDER_TYPE);
      const noteId = event.dataTransfer.getData(NOTE_TYPE);
      if (noteId) await store.moveNote(noteId, target);
      else if (folderId && folderId !== target && canDrop(folders, { kind: 'folder', id: folderId }, target)) {
        await store.moveFolder(folderId, target);
      } else return;
      if (target) await store.expandFolderChain(target);
    },
  });

  const openMenu = (event: React.MouseEvent, target: MenuTarget) => {
    event.preventDefault();
    event.stopPropagation();
    setMenu({ x: event.clientX, y: event.clientY, target });
  };
  // The pinned rows keep one handlers object, so a change of the list re-renders
  // only the rows whose note changed.
  const rowHandlers = useRef<RowHandlers>({ startDrag, endDrag, openMenu });
  rowHandlers.current = { startDrag, endDrag, openMenu };

  const renderRow = (row: DisplayRow, index: number) => {
    const guides = Array.from({ length: Math.max(0, row.depth - 1) }, (_, i) => <span key={i} className="tree-guide" />);
    if (row.kind === 'new-folder') {
      return (
        <div className="tree-row">
          {guides}
          <input
            className="tree-input"
            autoFocus
            placeholder="Folder name"
            aria-label="Folder name"
            value={newFolder?.text ?? ''}
            onChange={(event) => setNewFolder((open) => open && { ...open, text: event.target.value })}
            onKeyDown={(event) => {
              if (event.key === 'Enter') void commitNewFolder();
              if (event.key === 'Escape') setNewFolder(null);
            }}
            onBlur={() => setNewFolder(null)}
          />
        </div>
      );
    }
    const rowIndex = index > fieldAt ? index - 1 : index;
    const cursorClass = rowIndex === cursor ? ' row-cursor' : '';
    if (row.kind === 'root') {
      const selected = selectedFolderId === null && !showTrash;
      return (
        <div
          className={`tree-row${selected ? ' row-selected' : ''}${cursorClass}${dropTarget === null ? ' row-drop' : ''}`}
          role="treeitem"
          aria-selected={selected}
          onClick={() => moveCursor(0)}
          onContextMenu={(event) => openMenu(event, { kind: 'root' })}
          {...dropProps(null)}
        >
          <span aria-hidden="true">🗒</span> <span className="row-title">All Notes</span>
        </div>
      );
    }
    if (row.kind === 'folder') {
      const { folder } = row;
      const open = expanded.has(folder.id);
      const selected = selectedFolderId === folder.id && !showTrash;
      return (
        <div
          className={`tree-row${selected ? ' row-selected' : ''}${cursorClass}${dropTarget === folder.id ? ' row-drop' : ''}`}
          role="treeitem"
          aria-selected={selected}
          aria-expanded={open}
          aria-label={folder.name}
          draggable
          onDragStart={(event) => startDrag(event, { kind: 'folder', id: folder.id })}
          onDragEnd={endDrag}
          onClick={() => {
            setCursor(rowIndex);
            void store.setSelectedFolder(folder.id);
            toggleFolder(expanded, folder.id);
          }}
          onContextMenu={(event) => openMenu(event, { kind: 'folder', folder })}
          {...dropProps(folder.id)}
        >
          {guides}
          <span className={`disclosure${open ? ' disclosure-open' : ''}`} aria-hidden="true">
            ▶
          </span>
          <span aria-hidden="true">📁</span>{' '}
          {editing?.kind === 'folder' && editing.id === folder.id ? (
            <RenameField editing={editing} setEditing={setEditing} commit={commitRename} />
          ) : (
            <span className="row-title">{folder.name}</span>
          )}
        </div>
      );
    }
    const { note } = row;
    return (
      <div
        className={`tree-row note-tree-row${activeTabId === note.id ? ' row-active' : ''}${cursorClass}`}
        role="treeitem"
        aria-label={note.title || 'Untitled'}
        title={note.preview.replace(/[\r\n]+/g, ' ')}
        draggable
        onDragStart={(event) => startDrag(event, { kind: 'note', id: note.id })}
        onDragEnd={endDrag}
        onClick={() => {
          setCursor(rowIndex);
          selectRow(row);
          void store.openNote(note.id);
        }}
        onContextMenu={(event) => openMenu(event, { kind: 'note', note })}
      >
        {guides}
        <span aria-hidden="true">📄</span>{' '}
        {editing?.kind === 'note' && editing.id === note.id ? (
          <RenameField editing={editing} setEditing={setEditing} commit={commitRename} />
        ) : (
          <span className="row-title">{note.title || 'Untitled'}</span>
        )}
        <span className="row-time">{relativeTime(note.updated_at)}</span>
        <NoteRowActions note={note} />
      </div>
    );
  };

  return (
    <div
      className="sidebar-tree"
      data-sidebar-tree=""
      tabIndex={0}
      onKeyDown={onTreeKey}
      onContextMenu={(event) => openMenu(event, { kind: 'root' })}
    >
      {pinned.length > 0 && (
        <section className="pinned" aria-label="Pinned">
          <div className="sidebar-subheading">Pinned</div>
          {pinned.map((note) => (
            <PinnedRow key={note.id} note={note} active={activeTabId === note.id} handlers={rowHandlers} />
          ))}
          <hr className="sidebar-separator" />
        </section>
      )}
      <VirtualList
        items={rows}
        rowHeight={ROW_HEIGHT}
        label="Folders and notes"
        role="tree"
        scrollTo={cursor}
        render={renderRow}
      />
      {treeRows.length === 1 && pinned.length === 0 && <p className="sidebar-empty">No notes yet — Ctrl+N</p>}
      {menu && (
        <ContextMenu
          menu={menu}
          close={() => setMenu(null)}
          onNewFolder={openNewFolder}
          onRename={startRename}
          onMove={setMoving}
        />
      )}
      {moving && <MoveDialog note={moving} folders={folders} close={() => setMoving(null)} />}
    </div>
  );
}

interface RowHandlers {
  startDrag: (event: DragEvent, item: DragItem) => void;
  endDrag: () => void;
  openMenu: (event: React.MouseEvent, target: MenuTarget) => void;
}

const PinnedRow = memo(function PinnedRow({ note, active, handlers }: {
  note: NoteSummary;
  active: boolean;
  handlers: RefObject<RowHandlers>;
}) {
  return (
    <div
      className={`tree-row note-tree-row${active ? ' row-active' : ''}`}
      role="treeitem"
      aria-label={note.title || 'Untitled'}
      draggable
      onDragStart={(event) => handlers.current.startDrag(event, { kind: 'note', id: note.id })}
      onDragEnd={() => handlers.current.endDrag()}
      onClick={() => void appStore.getState().openNote(note.id)}
      onContextMenu={(event) => handlers.current.openMenu(event, { kind: 'note', note })}
    >
      <span aria-hidden="true">📌</span> <span className="row-title">{note.title || 'Untitled'}</span>
      <NoteRowActions note={note} />
    </div>
  );
});

function RenameField({ editing, setEditing, commit }: {
  editing: NonNullable<Editing>;
  setEditing: (editing: Editing) => void;
  commit: () => void;
}) {
  return (
    <input
      className="tree-input"
      autoFocus
      aria-label="New name"
      value={editing.text}
      onClick={(event) => event.stopPropagation()}
      onChange={(event) => setEditing({ ...editing, text: event.target.value })}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === 'Enter') commit();
        if (event.key === 'Escape') setEditing(null);
      }}
      onBlur={() => setEditing(null)}
    />
  );
}

/**
 * Escape closes the menu wherever the focus is: a right click leaves the focus on
 * the row or the page, never inside the menu.
 */
function useEscapeCloses(close: () => void) {
  useEffect(() => {
    const onKeyDown = (event: { key: string }) => {
      if (event.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [close]);
}

function ContextMenu({ menu, close, onNewFolder, onRename, onMove }: {
  menu: NonNullable<Menu>;
  close: () => void;
  onNewFolder: (parent: string | null) => void;
  onRename: (target: MenuTarget) => void;
  onMove: (note: NoteSummary) => void;
}) {
  const store = appStore.getState();
  const { target } = menu;
  useEscapeCloses(close);
  const item = (label: string, action: () => void, danger = false) => (
    <button
      type="button"
      role="menuitem"
      className={danger ? 'menu-danger' : ''}
      onClick={() => {
        close();
        action();
      }}
    >
      {label}
    </button>
  );
  let items;
  if (target.kind === 'root') {
    items = [item('📄 New note', () => void store.newNoteIn(null)), item('📁 New folder', () => onNewFolder(null))];
  } else if (target.kind === 'folder') {
    const { folder } = target;
    items = [
      item('📄 New note here', () => void store.newNoteIn(folder.id)),
      item('📁 New subfolder', () => onNewFolder(folder.id)),
      item('✎ Rename (F2)', () => onRename(target)),
      item('🗑 Move to trash', () => {
        const { folders, notes } = appStore.getState();
        store.askConfirm({ ...trashFolderQuestion(folder, folders, notes), onConfirm: () => store.removeFolder(folder.id) });
      }, true),
    ];
  } else {
    const { note } = target;
    items = [
      item('Open', () => void store.openNote(note.id)),
      item('✎ Rename (F2)', () => onRename(target)),
      item('📂 Move to…', () => onMove(note)),
      item(note.pinned ? 'Unpin' : 'Pin to top', () => void store.pinNote(note.id, !note.pinned)),
      item('🗑 Move to trash', () => store.askConfirm({ ...trashNoteQuestion(note), onConfirm: () => store.deleteNote(note.id) }), true),
    ];
  }
  return (
    <div className="menu-layer" onMouseDown={close} onContextMenu={(event) => { event.preventDefault(); close(); }}>
      <div
        className="context-menu"
        role="menu"
        style={{ left: menu.x, top: menu.y }}
        onMouseDown={(event) => event.stopPropagation()}
      >
        {items}
      </div>
    </div>
  );
}

function MoveDialog({ note, folders, close }: { note: NoteSummary; folders: Folder[]; close: () => void }) {
  const store = appStore.getState();
  useDialogEscape(close);
  const places: Array<{ id: string | null; name: string; depth: number }> = [{ id: null, name: 'All Notes', depth: 0 }];
  const rows = buildTreeRows(folders, [], new Set(folders.map((folder) => folder.id)));
  for (const row of rows) if (row.kind === 'folder') places.push({ id: row.folder.id, name: row.folder.name, depth: row.depth });
  const current = folders.some((folder) => folder.id === note.folder_id) ? note.folder_id : null;
  const moveTo = async (id: string | null) => {
    close();
    if (id === current) return;
    await store.moveNote(note.id, id);
    if (id) await store.expandFolderChain(id);
  };
  return (
    <div className="backdrop" onMouseDown={(event) => event.target === event.currentTarget && close()}>
      <div
        className="dialog move-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="Move note"
      >
        <p className="confirm-message">Move “{note.title || 'Untitled'}” to</p>
        {places.map((place) => (
          <button
            key={place.id ?? 'root'}
            type="button"
            className="move-place"
            autoFocus={place.id === current}
            style={{ paddingLeft: place.depth === 0 ? 12 : 12 + 16 * (place.depth - 1) }}
            onClick={() => void moveTo(place.id)}
          >
            <span aria-hidden="true">{place.id === null ? '🗒' : '📁'}</span> {place.name}
            {place.id === current && <span className="move-current"> current</span>}
          </button>
        ))}
      </div>
    </div>
  );
}
