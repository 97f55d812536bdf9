// The core reports that a pass over the notes folder changed notes: lists are
// reloaded, clean open tabs take the new text, tabs with unsaved edits keep theirs.
import type { CommandApi } from '../../api/client';
import type { AppStore } from '../../store/appStore';

export async function takeExternalChanges(store: AppStore, api: Pick<CommandApi, 'getNote'>): Promise<void> {
  const { refreshNotes, refreshFolders } = store.getState();
  await Promise.all([refreshNotes(), refreshFolders()]);
  const cleanTabs = store.getState().tabs.filter((tab) => !tab.dirty);
  await Promise.all(
    cleanTabs.map(async (tab) => {
      try {
        store.getState().adoptFetchedNote(await api.getNote(tab.id), true);
      } catch {
        // The tab keeps what it shows.
      }
    }),
  );
  // A routine notice never pushes away one the user has not had time to read
  // (an open note's typing kept over an outside edit, say).
  if (store.getState().toast === null) store.getState().showToast('Notes updated from your synced folder');
}
