// Walks over the folder list as the store and the sidebar keep it (a flat list
// with parent ids). Loops in bad data cannot hang a walk: each is bounded.
import type { Folder, NoteSummary } from '../api/types';

/** The folder and every folder below it. */
export function folderSubtree(folders: readonly Folder[], rootId: string): Set<string> {
  const subtree = new Set([rootId]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const folder of folders) {
      if (folder.parent_id !== null && subtree.has(folder.parent_id) && !subtree.has(folder.id)) {
        subtree.add(folder.id);
        grew = true;
      }
    }
  }
  return subtree;
}

/** The ids of the notes that lie in one of the given folders. */
export function notesInFolders(notes: readonly NoteSummary[], folderIds: ReadonlySet<string>): string[] {
  return notes.filter((note) => note.folder_id !== null && folderIds.has(note.folder_id)).map((note) => note.id);
}
