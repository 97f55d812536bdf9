// The sidebar's folder tree as a flat list of rows, and the rules for moving
// folders and notes by drag and drop.
import type { Folder, NoteSummary } from '../../api/types';

export type TreeRow =
  | { kind: 'root'; depth: 0 }
  | { kind: 'folder'; depth: number; folder: Folder }
  | { kind: 'note'; depth: number; note: NoteSummary };

const MAX_DEPTH = 64;

/** Root row, then each level's folders (each followed by its own level when expanded), then its notes. */
export function buildTreeRows(
  folders: readonly Folder[],
  notes: readonly NoteSummary[],
  expanded: ReadonlySet<string>,
): TreeRow[] {
  const known = new Set(folders.map((folder) => folder.id));
  const childFolders = new Map<string | null, Folder[]>();
  for (const folder of folders) {
    const parent = folder.parent_id !== null && known.has(folder.parent_id) ? folder.parent_id : null;
    childFolders.set(parent, [...(childFolders.get(parent) ?? []), folder]);
  }
  const childNotes = new Map<string | null, NoteSummary[]>();
  for (const note of notes) {
    const place = note.folder_id !== null && known.has(note.folder_id) ? note.folder_id : null;
    let list = childNotes.get(place);
    if (!list) childNotes.set(place, (list = []));
    list.push(note);
  }

  const rows: TreeRow[] = [{ kind: 'root', depth: 0 }];
  const visited = new Set<string>();
  const addLevel = (parent: string | null, depth: number) => {
    for (const folder of childFolders.get(parent) ?? []) {
      if (visited.has(folder.id)) continue;
      visited.add(folder.id);
      rows.push({ kind: 'folder', depth, folder });
      if (expanded.has(folder.id) && depth < MAX_DEPTH) addLevel(folder.id, depth + 1);
    }
    for (const note of childNotes.get(parent) ?? []) rows.push({ kind: 'note', depth, note });
  };
  addLevel(null, 1);
  return rows;
}

/** Whether `candidate` is `folderId` or lies below it (walking up at most 64 steps). */
export function isSelfOrDescendant(folders: readonly Folder[], folderId: string, candidate: string): boolean {
  const parents = new Map(folders.map((folder) => [folder.id, folder.parent_id]));
  let current: string | null | undefined = candidate;
  for (let step = 0; current && step <= MAX_DEPTH; step += 1) {
    if (current === folderId) return true;
    current = parents.get(current);
  }
  return false;
}

export type DragItem = { kind: 'folder' | 'note'; id: string };

/** A note may go anywhere; a folder to the root or to a folder outside its own subtree. */
export function canDrop(folders: readonly Folder[], item: DragItem, target: string | null): boolean {
  if (item.kind === 'note' || target === null) return true;
  return !isSelfOrDescendant(folders, item.id, target);
}

// One formatter for every row: toLocaleDateString builds a new one per call,
// which costs tens of milliseconds over a screenful of rows.
const shortDate = new Intl.DateTimeFormat(undefined, { dateStyle: 'short' });

/** "now", minutes, hours, days, then the date in the user's locale. */
export function relativeTime(timestamp: number, now: number = Date.now()): string {
  const seconds = Math.max(0, Math.floor((now - timestamp) / 1000));
  if (seconds < 60) return 'now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h`;
  if (seconds < 604800) return `${Math.floor(seconds / 86400)}d`;
  return shortDate.format(timestamp);
}
