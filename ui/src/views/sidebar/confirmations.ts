// The questions the sidebar asks before it trashes or deletes anything.
import type { Folder, NoteSummary, TrashListing, TrashedFolder } from '../../api/types';
import type { ConfirmRequest } from '../../store/appStore';
import { folderSubtree, notesInFolders } from '../../store/folderTree';

type Question = Omit<ConfirmRequest, 'onConfirm'>;

const titleOf = (note: { title: string }) => note.title || 'Untitled';
const LATER = 'You can restore it from the Trash later.';
const FINAL = 'This cannot be undone.';

export function trashNoteQuestion(note: { title: string }): Question {
  return { message: `Move “${titleOf(note)}” to Trash?`, detail: LATER, confirmLabel: 'Move to Trash' };
}

export function trashFolderQuestion(folder: Folder, folders: readonly Folder[], notes: readonly NoteSummary[]): Question {
  const subtree = folderSubtree(folders, folder.id);
  const items = notesInFolders(notes, subtree).length + subtree.size - 1;
  return {
    message: `Move “${folder.name}” to Trash?`,
    detail:
      items > 0
        ? `It contains ${items} item(s); everything moves to the Trash together and can be restored.`
        : LATER,
    confirmLabel: 'Move to Trash',
  };
}

export function purgeNoteQuestion(note: { title: string }): Question {
  return { message: `Permanently delete “${titleOf(note)}”?`, detail: FINAL, confirmLabel: 'Delete forever', danger: true };
}

export function purgeFolderQuestion(folder: TrashedFolder): Question {
  return {
    message: `Permanently delete “${folder.name}”?`,
    detail: folder.note_count > 0 ? `Its ${folder.note_count} note(s) will be deleted too. ${FINAL}` : FINAL,
    confirmLabel: 'Delete forever',
    danger: true,
  };
}

export function emptyTrashQuestion(trash: TrashListing): Question {
  const items =
    trash.notes.length + trash.folders.length + trash.folders.reduce((sum, folder) => sum + folder.note_count, 0);
  return {
    message: 'Empty the Trash?',
    detail: `Permanently deletes ${items} item(s). ${FINAL}`,
    confirmLabel: 'Empty Trash',
    danger: true,
  };
}
