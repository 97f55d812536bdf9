// The page's one subscription to the core's broadcast events that are not bound
// to a single view. Subscribed once per page load, however often App mounts.
import type { CommandApi } from './client';
import { NOTES_DIR_UNWRITABLE, notesFolderNotice } from './notesFolderNotice';
import type { Note } from './types';

type Listen = (event: string, handler: (payload: unknown) => void) => unknown;

/** What the registry needs of the application store. */
export interface EventStore {
  getState(): {
    openNotes: Record<string, Note>;
    setHotkeyError(text: string | null): void;
    showToast(text: string): void;
    refreshNotes(): Promise<void>;
    autoTitle(id: string): void;
    takeOutsideVersion(note: Note): Promise<void>;
  };
}

export interface NativeEventDeps {
  listen: Listen;
  api: Pick<CommandApi, 'getNote'>;
  store: EventStore;
  /** Calls `hotkey_status` (not one of the client's wrappers). */
  hotkeyStatus: () => Promise<unknown>;
  /**
   * Handlers of the dictation events ("dictation:state", "audio:level",
   * "transcription:segment", "dictation:done"), supplied by the dictation views.
   */
  dictationHandlers?: Record<string, (payload: unknown) => void>;
}

let registered = false;

/** Forgets the registration; only for tests, which load many "pages" in one module instance. */
export function resetNativeEventsForTests(): void {
  registered = false;
}

export function registerNativeEvents(deps: NativeEventDeps): void {
  if (registered) return;
  registered = true;
  const { store } = deps;

  deps.hotkeyStatus().then(
    (status) => store.getState().setHotkeyError(typeof status === 'string' ? status : null),
    () => {},
  );

  for (const [event, handler] of Object.entries(deps.dictationHandlers ?? {})) deps.listen(event, handler);

  deps.listen('hotkey:error', (payload) => store.getState().showToast(`Global hotkey: ${String(payload)}`));

  deps.listen(NOTES_DIR_UNWRITABLE, (payload) => {
    const text = notesFolderNotice(payload);
    if (text) store.getState().showToast(text);
  });

  deps.listen('note:changed-externally', (payload) => {
    const noteId = (payload as { noteId?: unknown } | null)?.noteId;
    if (typeof noteId === 'string') void noteChangedExternally(deps, noteId);
  });
}

async function noteChangedExternally({ api, store }: NativeEventDeps, noteId: string): Promise<void> {
  if (store.getState().openNotes[noteId]) {
    try {
      // Unsaved typing in the tab is never replaced: it wins and is saved.
      await store.getState().takeOutsideVersion(await api.getNote(noteId));
    } catch {
      // The note stays as the page knows it.
    }
  }
  await store.getState().refreshNotes();
  store.getState().autoTitle(noteId);
}
