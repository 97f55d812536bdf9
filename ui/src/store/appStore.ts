// The main window's application store: what the sidebar, tab bar, editor and
// dialogs show, and the actions that change it. Every action calls the command
// client, reloads what the change affects and turns a failure into a toast with
// the core's text unchanged. Views subscribe to single fields with selectors.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { answerWasLost, errorText, type CommandApi } from '../api/client';
import type {
  AttachmentRelocation,
  Folder,
  Note,
  NoteSaveResult,
  NoteSummary,
  Settings,
  SortMode,
  TrashListing,
} from '../api/types';
import { contentHash } from './contentHash';
import { newNoteContent } from './dateStamp';
import { folderSubtree, notesInFolders } from './folderTree';
import { listOrder, placeRow, previewOf, summaryOf } from './noteList';

export interface Tab {
  id: string;
  title: string;
  /** The tab holds edits that are not saved yet. */
  dirty: boolean;
}

export interface ConfirmRequest {
  message: string;
  detail?: string;
  confirmLabel: string;
  danger?: boolean;
  onConfirm: () => void | Promise<void>;
}

export interface AppFields {
  notes: NoteSummary[];
  /**
   * The first rows of the note list while the whole list is still on its way
   * and none is shown yet (the first load): the list's views may show them.
   */
  firstRows: NoteSummary[] | null;
  folders: Folder[];
  tabs: Tab[];
  activeTabId: string | null;
  openNotes: Record<string, Note>;
  selectedFolderId: string | null;
  showTrash: boolean;
  trash: TrashListing;
  confirm: ConfirmRequest | null;
  searchQuery: string;
  sortMode: SortMode;
  settings: Settings;
  /** The settings were read from the core. A failed read leaves this false: defaults are not the user's answers. */
  settingsLoaded: boolean;
  toast: string | null;
  hotkeyError: string | null;
}

export interface AppActions {
  refreshNotes(): Promise<void>;
  refreshFolders(): Promise<void>;
  refreshTrash(): Promise<void>;
  loadSettings(): Promise<void>;
  updateSetting(key: string, value: unknown): Promise<void>;

  openNote(id: string): Promise<void>;
  setActiveTab(id: string): void;
  closeTab(id: string): void;
  newNote(): Promise<void>;
  newNoteIn(folderId: string | null): Promise<void>;
  saveNote(id: string, title: string, content: string): Promise<void>;
  /**
   * Appends a text (a dictated take) to a note after a blank line, through the
   * same save as typing. Answers the note's title, or null when it failed (a
   * toast says why).
   */
  appendText(id: string, text: string): Promise<string | null>;
  applyLocalEdit(id: string, title: string, content: string, dirty: boolean): void;
  /** Counts an edit whose text the store takes later: the tab is unsaved from now on. */
  markEdited(id: string): void;
  markUserTitled(id: string): Promise<void>;
  renameNote(id: string, title: string): Promise<void>;
  autoTitle(id: string): void;
  /** Takes a note fetched after an outside change into its open tab. */
  adoptFetchedNote(note: Note, onlyIfClean: boolean): void;
  /**
   * The core took an outside version into an open note: a tab without unsaved
   * typing shows it; a tab with unsaved typing keeps the typing and saves it.
   */
  takeOutsideVersion(note: Note): Promise<void>;
  /** Resolves once every save sent so far has been answered. */
  savesSettled(): Promise<void>;

  setSelectedFolder(id: string | null): Promise<void>;
  setShowTrash(flag: boolean): Promise<void>;
  setSearchQuery(text: string): Promise<void>;
  setSortMode(mode: SortMode): Promise<void>;
  pinNote(id: string, pinned: boolean): Promise<void>;
  deleteNote(id: string): Promise<void>;
  restoreNote(id: string): Promise<void>;
  purgeNote(id: string): Promise<void>;
  emptyTrash(): Promise<void>;
  moveNote(id: string, folderId: string | null): Promise<void>;
  addFolder(name: string, parentId?: string | null): Promise<void>;
  moveFolder(id: string, parentId: string | null): Promise<void>;
  renameFolder(id: string, name: string): Promise<void>;
  removeFolder(id: string): Promise<void>;
  restoreFolder(id: string): Promise<void>;
  purgeFolder(id: string): Promise<void>;
  reorderFolders(ids: string[]): Promise<void>;
  expandFolderChain(folderId: string): Promise<void>;
  setExpandedFolders(ids: string[]): Promise<void>;

  askConfirm(request: ConfirmRequest): void;
  closeConfirm(): void;
  showToast(text: string): void;
  setHotkeyError(text: string | null): void;
}

export type AppState = AppFields & AppActions;
export type AppStore = StoreApi<AppState>;

export interface StoreDeps {
  api: CommandApi;
  /** The local time a new note's stamp shows. */
  now?: () => Date;
  /** Dispatches a window event ("tarnwick:embedded"). */
  dispatchWindowEvent?: (name: string, detail: unknown) => void;
  /**
   * Rewrites image sources in the open editor of the active note; true when the
   * document changed (the editor's edit path then saves it).
   */
  rewriteEditorImages?: (oldPrefix: string, newPrefix: string) => boolean;
  /** Has the open editor hand over text typed since it last updated the store. */
  takePendingEdits?: () => void;
}

export const TOAST_MS = 4000;
export const AUTO_TITLE_DELAY_MS = 2000;
export const EMBED_DELAY_MS = 2500;
const MAX_FOLDER_DEPTH = 64;

export const initialFields = (): AppFields => ({
  notes: [],
  firstRows: null,
  folders: [],
  tabs: [],
  activeTabId: null,
  openNotes: {},
  selectedFolderId: null,
  showTrash: false,
  trash: { notes: [], folders: [] },
  confirm: null,
  searchQuery: '',
  sortMode: 'modified',
  settings: {},
  settingsLoaded: false,
  toast: null,
  hotkeyError: null,
});

function isSortMode(value: unknown): value is SortMode {
  return value === 'modified' || value === 'created' || value === 'title';
}

/** The index of the tab that becomes active when the tab at `closedIndex` closes. */
export function nextActiveIndex(closedIndex: number, remaining: number): number | null {
  return remaining === 0 ? null : Math.min(closedIndex, remaining - 1);
}

export function createAppStore(deps: StoreDeps): AppStore {
  const { api } = deps;
  const now = deps.now ?? (() => new Date());
  const dispatchWindowEvent =
    deps.dispatchWindowEvent ?? ((name, detail) => window.dispatchEvent(new CustomEvent(name, { detail })));

  let toastTimer: ReturnType<typeof setTimeout> | undefined;
  const autoTitleTimers = new Map<string, ReturnType<typeof setTimeout>>();
  const embedTimers = new Map<string, ReturnType<typeof setTimeout>>();
  // Local edits per note, so a save that completes late can tell whether the
  // user typed on while it was under way.
  const editCounts = new Map<string, number>();
  // The hash of the content the core holds for each open note, as far as this
  // page knows: every save names the version it was made from, so the core
  // never replaces, unseen, a version that came in from outside meanwhile.
  const baseHashes = new Map<string, string>();
  const knowContent = (id: string, content: string) => baseHashes.set(id, contentHash(content));
  // The last save of each note: the next one leaves once it is answered, so it
  // is made from the version the core then holds (which a relocation of the
  // note's images may have rewritten).
  const lastSaves = new Map<string, Promise<unknown>>();
  // Saves whose answer was lost with the connection, by note: the hash each
  // sent. The core may have applied it; the next save asks first.
  const unconfirmedSaves = new Map<string, string>();
  const savesUnderWay = new Set<Promise<unknown>>();
  // Request generations: an answer is taken only while its request is the latest
  // one of its kind, so a slow answer never overwrites a newer one.
  const latest = { notes: 0, folders: 0, trash: 0 };

  return createStore<AppState>()((set, get) => {
    const toastFailure = (error: unknown) => get().showToast(errorText(error));

    /** Runs a command; a failure becomes a toast. The reloads that follow run either way. */
    const attempt = async (command: () => Promise<unknown>): Promise<void> => {
      try {
        await command();
      } catch (error) {
        toastFailure(error);
      }
    };

    /** Loads a list and stores it only while no newer load of the same kind has started. */
    const reload = async <T>(kind: keyof typeof latest, load: () => Promise<T>, store: (value: T) => void) => {
      const generation = ++latest[kind];
      try {
        const value = await load();
        if (generation === latest[kind]) store(value);
      } catch (error) {
        if (generation === latest[kind]) toastFailure(error);
      }
    };

    const setNoteTitle = (id: string, title: string, extra: Partial<Note> = {}) =>
      set((state) => {
        const note = state.openNotes[id];
        return {
          tabs: state.tabs.map((tab) => (tab.id === id ? { ...tab, title } : tab)),
          openNotes: note ? { ...state.openNotes, [id]: { ...note, title, ...extra } } : state.openNotes,
        };
      });

    /**
     * Follows the core's move of a note's attachment folder: the image paths of
     * the open text change with it, and so does the version the next save names,
     * when the core rewrote the version this page knew (`rewrittenFrom`).
     */
    const rewriteAttachmentPaths = (
      id: string,
      relocation: AttachmentRelocation | null,
      rewrittenFrom: string | undefined,
    ) => {
      if (!relocation) return;
      if (relocation.content_hash && rewrittenFrom !== undefined && baseHashes.get(id) === rewrittenFrom) {
        baseHashes.set(id, relocation.content_hash);
      }
      const oldPrefix = `attachments/${relocation.from}/`;
      const newPrefix = `attachments/${relocation.to}/`;
      if (get().activeTabId === id && deps.rewriteEditorImages?.(oldPrefix, newPrefix)) return;
      const note = get().openNotes[id];
      if (!note || !note.content.includes(oldPrefix)) return;
      set((state) => ({
        openNotes: { ...state.openNotes, [id]: { ...note, content: note.content.split(oldPrefix).join(newPrefix) } },
      }));
    };

    /**
     * Puts a note's new title, text or save time into the loaded list, in the
     * place the list's order gives it, instead of reloading every note. The list
     * is reloaded only where the page cannot know the answer:
     * - search results: whether the note still matches, and which note takes a
     *   place it frees among the at most 200, are the core's to say (a search
     *   answer is small);
     * - a live list without the note and no open copy to build its row from.
     * A relocation rewrote the stored text, so the preview is read back.
     */
    const updateListedNote = async (
      id: string,
      change: { title: string; content?: string; updated_at?: number },
      relocated: AttachmentRelocation | null,
    ) => {
      const { searchQuery, showTrash } = get();
      if (searchQuery.trim() !== '' && !showTrash) return get().refreshNotes();
      let preview: string | undefined;
      try {
        if (relocated) preview = previewOf((await api.getNote(id)).content);
        else if (change.content !== undefined) preview = previewOf(change.content);
      } catch {
        return get().refreshNotes();
      }
      const state = get();
      const listed = state.notes.find((note) => note.id === id);
      const open = state.openNotes[id];
      if (!listed && (state.showTrash || open?.deleted_at != null)) return; // not a row of this list
      if (!listed && !open) return get().refreshNotes();
      const row = { ...(listed ?? summaryOf(open)), title: change.title };
      if (preview !== undefined) row.preview = preview;
      if (change.updated_at !== undefined) row.updated_at = change.updated_at;
      set({ notes: placeRow(state.notes, row, listOrder(state.sortMode)) });
    };

    const scheduleAutoTitle = (id: string) => {
      if (get().openNotes[id]?.user_titled) return;
      clearTimeout(autoTitleTimers.get(id));
      autoTitleTimers.set(
        id,
        setTimeout(async () => {
          autoTitleTimers.delete(id);
          if (get().openNotes[id]?.user_titled) return;
          try {
            const baseAtRequest = baseHashes.get(id);
            const result = await api.autoTitleNote(id);
            if (!result) return;
            setNoteTitle(id, result.title);
            rewriteAttachmentPaths(id, result.relocated, baseAtRequest);
            await updateListedNote(id, { title: result.title }, result.relocated);
          } catch {
            // An automatic title is a nicety: its failures stay silent.
          }
        }, AUTO_TITLE_DELAY_MS),
      );
    };

    const scheduleEmbed = (id: string) => {
      clearTimeout(embedTimers.get(id));
      embedTimers.set(
        id,
        setTimeout(async () => {
          embedTimers.delete(id);
          try {
            await api.embedNote(id);
            dispatchWindowEvent('tarnwick:embedded', id);
          } catch {
            // Related notes simply stay as they were.
          }
        }, EMBED_DELAY_MS),
      );
    };

    /**
     * A save whose answer was lost may have been applied: the note's current
     * version says. When it holds what was sent, that is the base from now on.
     */
    const confirmLostSave = async (id: string) => {
      const sent = unconfirmedSaves.get(id);
      if (sent === undefined) return;
      const stored = await api.getNote(id);
      if (unconfirmedSaves.get(id) !== sent) return;
      unconfirmedSaves.delete(id);
      if (contentHash(stored.content) === sent) baseHashes.set(id, sent);
    };

    /**
     * Sends a save. Saves of a note leave in the order they are made, each once
     * the one before it is answered, and each names the version it was made
     * from: the one the save before it sent, or the core's rewrite of it. A save
     * refused by the core leaves the base where it was, unless a newer save has
     * been sent since.
     */
    const sendSave = (id: string, title: string, content: string): Promise<NoteSaveResult> => {
      const before = lastSaves.get(id);
      const save = (async () => {
        if (before || unconfirmedSaves.has(id)) {
          await before?.catch(() => {});
          await confirmLostSave(id);
        }
        const base = baseHashes.get(id);
        const sent = contentHash(content);
        baseHashes.set(id, sent);
        let result: NoteSaveResult;
        try {
          result = await api.updateNote(id, title, content, base);
        } catch (error) {
          if (baseHashes.get(id) === sent) {
            if (base === undefined) baseHashes.delete(id);
            else baseHashes.set(id, base);
            if (answerWasLost(error)) unconfirmedSaves.set(id, sent);
          }
          throw error;
        }
        if (result.conflict_copy) {
          const name = result.conflict_copy.split('/').pop();
          get().showToast(
            `This note was changed outside while you typed. Your text is kept; the other version is saved as “${name}”.`,
          );
        }
        rewriteAttachmentPaths(id, result.relocated, sent);
        return result;
      })();
      lastSaves.set(id, save);
      savesUnderWay.add(save);
      const settle = () => {
        savesUnderWay.delete(save);
        if (lastSaves.get(id) === save) lastSaves.delete(id);
      };
      save.then(settle, settle);
      return save;
    };

    /**
     * Saves and takes the saved text into the open note, unless it was edited
     * meanwhile; then follows the save up. False when the save failed.
     */
    const saveAndTake = async (id: string, title: string, content: string): Promise<boolean> => {
      const editsAtSend = editCounts.get(id) ?? 0;
      let result;
      try {
        result = await sendSave(id, title, content);
      } catch (error) {
        get().showToast(`Save failed: ${errorText(error)}`);
        return false;
      }
      const editedSince = (editCounts.get(id) ?? 0) !== editsAtSend;
      set((state) => {
        const note = state.openNotes[id];
        if (!note) return {};
        if (editedSince) {
          return { openNotes: { ...state.openNotes, [id]: { ...note, updated_at: result.updated_at } } };
        }
        // A relocation has already moved the image paths of the open text.
        const taken = result.relocated ? note.content : content;
        return {
          tabs: state.tabs.map((tab) => (tab.id === id ? { ...tab, title, dirty: false } : tab)),
          openNotes: { ...state.openNotes, [id]: { ...note, title, content: taken, updated_at: result.updated_at } },
        };
      });
      await updateListedNote(id, { title, content, updated_at: result.updated_at }, result.relocated);
      scheduleEmbed(id);
      scheduleAutoTitle(id);
      return true;
    };

    const closeTabs = (ids: Iterable<string>) => {
      for (const id of ids) if (get().tabs.some((tab) => tab.id === id)) get().closeTab(id);
    };

    return {
      ...initialFields(),

      refreshNotes: () => {
        const { searchQuery, showTrash, sortMode } = get();
        const searching = searchQuery.trim() !== '' && !showTrash;
        const generation = latest.notes + 1;
        const showFirstRows = (firstRows: NoteSummary[]) => {
          if (generation === latest.notes && get().notes.length === 0) set({ firstRows });
        };
        return reload(
          'notes',
          () => (searching ? api.searchNotes(searchQuery) : api.listNotes(sortMode, showTrash, showFirstRows)),
          (notes) => set({ notes, firstRows: null }),
        ).finally(() => {
          if (generation === latest.notes && get().firstRows !== null) set({ firstRows: null });
        });
      },

      refreshFolders: () => reload('folders', api.listFolders, (folders) => set({ folders })),

      refreshTrash: () => reload('trash', api.listTrash, (trash) => set({ trash })),

      loadSettings: async () => {
        try {
          const settings = (await api.getSettings()) ?? {};
          const sortMode = isSortMode(settings.sort_mode) ? settings.sort_mode : 'modified';
          set({ settings, settingsLoaded: true, sortMode });
        } catch (error) {
          toastFailure(error);
        }
      },

      updateSetting: async (key, value) => {
        const settingsBefore = get().settings;
        const hadValue = key in settingsBefore;
        const previous = settingsBefore[key];
        set((state) => ({ settings: { ...state.settings, [key]: value } }));
        try {
          await api.setSetting(key, value);
        } catch (error) {
          // A refused write must not stay on screen: the control returns to the
          // stored value, unless a newer change has replaced this one meanwhile.
          set((state) => {
            if (state.settings[key] !== value) return {};
            const settings = { ...state.settings };
            if (hadValue) settings[key] = previous;
            else delete settings[key];
            return { settings };
          });
          toastFailure(error);
        }
      },

      openNote: async (id) => {
        if (get().tabs.some((tab) => tab.id === id)) {
          set({ activeTabId: id });
          return;
        }
        try {
          const note = await api.getNote(id);
          set((state) => {
            if (state.tabs.some((tab) => tab.id === id)) return { activeTabId: id };
            knowContent(id, note.content);
            return {
              tabs: [...state.tabs, { id, title: note.title, dirty: false }],
              openNotes: { ...state.openNotes, [id]: note },
              activeTabId: id,
            };
          });
        } catch (error) {
          toastFailure(error);
        }
      },

      setActiveTab: (id) => set({ activeTabId: id }),

      closeTab: (id) =>
        set((state) => {
          const index = state.tabs.findIndex((tab) => tab.id === id);
          if (index < 0) return {};
          const tabs = state.tabs.filter((tab) => tab.id !== id);
          const openNotes = { ...state.openNotes };
          delete openNotes[id];
          let activeTabId = state.activeTabId;
          if (activeTabId === id) {
            const next = nextActiveIndex(index, tabs.length);
            activeTabId = next === null ? null : tabs[next].id;
          }
          return { tabs, openNotes, activeTabId };
        }),

      newNote: () => {
        const { showTrash, selectedFolderId } = get();
        return get().newNoteIn(showTrash ? null : selectedFolderId);
      },

      newNoteIn: async (folderId) => {
        let note: Note;
        try {
          note = await api.createNote(newNoteContent(now()), folderId ?? null);
        } catch (error) {
          toastFailure(error);
          return;
        }
        knowContent(note.id, note.content);
        set((state) => ({
          tabs: [...state.tabs.filter((tab) => tab.id !== note.id), { id: note.id, title: note.title, dirty: false }],
          openNotes: { ...state.openNotes, [note.id]: note },
          activeTabId: note.id,
          showTrash: false,
        }));
        if (folderId) await get().expandFolderChain(folderId);
        await get().refreshNotes();
      },

      saveNote: async (id, title, content) => {
        await saveAndTake(id, title, content);
      },

      appendText: async (id, text) => {
        deps.takePendingEdits?.();
        let note = get().openNotes[id];
        if (!note) {
          try {
            // A save of the note still under way comes first: the text is
            // appended to what it saved.
            await lastSaves.get(id)?.catch(() => {});
            note = await api.getNote(id);
          } catch (error) {
            toastFailure(error);
            return null;
          }
          knowContent(id, note.content);
        }
        const separator = /\S/.test(note.content) ? '\n\n' : '';
        const content = note.content + separator + text;
        const title = note.title || 'Untitled';
        if (get().openNotes[id]) get().applyLocalEdit(id, note.title, content, true);
        return (await saveAndTake(id, title, content)) ? title : null;
      },

      applyLocalEdit: (id, title, content, dirty) => {
        editCounts.set(id, (editCounts.get(id) ?? 0) + 1);
        set((state) => {
          const note = state.openNotes[id];
          return {
            tabs: state.tabs.map((tab) => (tab.id === id ? { ...tab, title, dirty } : tab)),
            openNotes: note ? { ...state.openNotes, [id]: { ...note, title, content } } : state.openNotes,
          };
        });
      },

      markEdited: (id) => {
        editCounts.set(id, (editCounts.get(id) ?? 0) + 1);
        if (!get().tabs.some((tab) => tab.id === id && !tab.dirty)) return;
        set((state) => ({ tabs: state.tabs.map((tab) => (tab.id === id ? { ...tab, dirty: true } : tab)) }));
      },

      markUserTitled: async (id) => {
        const note = get().openNotes[id];
        if (!note || note.user_titled) return;
        set((state) => ({ openNotes: { ...state.openNotes, [id]: { ...note, user_titled: true } } }));
        await attempt(() => api.setNoteUserTitled(id, true));
      },

      renameNote: async (id, title) => {
        setNoteTitle(id, title, { user_titled: true });
        let saved: (() => Promise<void>) | null = null;
        await attempt(async () => {
          await api.setNoteUserTitled(id, true);
          const content = get().openNotes[id]?.content ?? (await api.getNote(id)).content;
          const result = await sendSave(id, title, content);
          saved = () => updateListedNote(id, { title, content, updated_at: result.updated_at }, result.relocated);
        });
        // After a failure the list shows what the core really holds.
        await (saved ?? get().refreshNotes)();
      },

      autoTitle: (id) => scheduleAutoTitle(id),

      adoptFetchedNote: (note, onlyIfClean) =>
        set((state) => {
          const tab = state.tabs.find((candidate) => candidate.id === note.id);
          if (!tab || (onlyIfClean && tab.dirty)) return {};
          knowContent(note.id, note.content);
          return {
            tabs: state.tabs.map((candidate) => (candidate === tab ? { ...tab, title: note.title } : candidate)),
            openNotes: { ...state.openNotes, [note.id]: note },
          };
        }),

      takeOutsideVersion: async (note) => {
        deps.takePendingEdits?.();
        const tab = get().tabs.find((candidate) => candidate.id === note.id);
        const open = get().openNotes[note.id];
        if (!tab || !open) return;
        if (!tab.dirty) {
          get().adoptFetchedNote(note, true);
          return;
        }
        // Saved from the version it was typed on, so the core keeps the
        // outside version as a conflict copy rather than dropping it.
        await get().saveNote(note.id, open.title || 'Untitled', open.content);
      },

      savesSettled: async () => {
        await Promise.allSettled([...savesUnderWay]);
      },

      setSelectedFolder: async (id) => {
        const wasTrash = get().showTrash;
        set({ selectedFolderId: id, showTrash: false });
        if (wasTrash) await get().refreshNotes();
      },

      setShowTrash: async (flag) => {
        set({ showTrash: flag });
        await get().refreshNotes();
        if (flag) await get().refreshTrash();
      },

      setSearchQuery: async (text) => {
        set({ searchQuery: text });
        await get().refreshNotes();
      },

      setSortMode: async (mode) => {
        set({ sortMode: mode });
        await get().updateSetting('sort_mode', mode);
        await get().refreshNotes();
      },

      pinNote: async (id, pinned) => {
        await attempt(() => api.setNotePinned(id, pinned));
        await get().refreshNotes();
      },

      deleteNote: async (id) => {
        await attempt(() => api.trashNote(id));
        get().closeTab(id);
        await get().refreshNotes();
      },

      restoreNote: async (id) => {
        await attempt(() => api.restoreNote(id));
        await get().refreshNotes();
        await get().refreshTrash();
      },

      purgeNote: async (id) => {
        await attempt(() => api.purgeNote(id));
        await get().refreshNotes();
        await get().refreshTrash();
      },

      emptyTrash: async () => {
        await attempt(api.emptyTrash);
        await get().refreshNotes();
        await get().refreshFolders();
        await get().refreshTrash();
      },

      moveNote: async (id, folderId) => {
        await attempt(() => api.moveNoteToFolder(id, folderId));
        await get().refreshNotes();
      },

      addFolder: async (name, parentId) => {
        await attempt(() => api.createFolder(name, parentId ?? null));
        await get().refreshFolders();
      },

      moveFolder: async (id, parentId) => {
        await attempt(() => api.moveFolder(id, parentId));
        await get().refreshFolders();
      },

      renameFolder: async (id, name) => {
        await attempt(() => api.renameFolder(id, name));
        await get().refreshFolders();
      },

      removeFolder: async (id) => {
        const subtree = folderSubtree(get().folders, id);
        const affectedNotes = notesInFolders(get().notes, subtree);
        await attempt(() => api.trashFolder(id));
        closeTabs(affectedNotes);
        const selected = get().selectedFolderId;
        if (selected !== null && subtree.has(selected)) set({ selectedFolderId: null });
        await get().refreshFolders();
        await get().refreshNotes();
      },

      restoreFolder: async (id) => {
        await attempt(() => api.restoreFolder(id));
        await get().refreshFolders();
        await get().refreshNotes();
        await get().refreshTrash();
      },

      purgeFolder: async (id) => {
        await attempt(() => api.purgeFolder(id));
        await get().refreshFolders();
        await get().refreshTrash();
      },

      reorderFolders: async (ids) => {
        set((state) => {
          const byId = new Map(state.folders.map((folder) => [folder.id, folder]));
          const ordered = ids.flatMap((id) => (byId.has(id) ? [byId.get(id)!] : []));
          return { folders: ordered.map((folder, position) => ({ ...folder, position })) };
        });
        await attempt(() => api.reorderFolders(ids));
      },

      expandFolderChain: async (folderId) => {
        const stored = get().settings.expanded_folders;
        const expanded = Array.isArray(stored) ? stored.filter((id): id is string => typeof id === 'string') : [];
        const result = [...expanded];
        const add = (id: string) => {
          if (!result.includes(id)) result.push(id);
        };
        const byId = new Map(get().folders.map((folder) => [folder.id, folder]));
        add(folderId);
        let current = byId.get(folderId);
        for (let step = 0; current?.parent_id && step < MAX_FOLDER_DEPTH; step += 1) {
          add(current.parent_id);
          current = byId.get(current.parent_id);
        }
        await get().setExpandedFolders(result);
      },

      setExpandedFolders: async (ids) => {
        // The list is built on the stored one. Unread, that is only the default, and
        // storing it would wipe the user's list: the change then stays on screen only.
        if (!get().settingsLoaded) {
          set((state) => ({ settings: { ...state.settings, expanded_folders: ids } }));
          return;
        }
        await get().updateSetting('expanded_folders', ids);
      },

      askConfirm: (request) => set({ confirm: request }),
      closeConfirm: () => set({ confirm: null }),

      showToast: (text) => {
        clearTimeout(toastTimer);
        set({ toast: text });
        toastTimer = setTimeout(() => set({ toast: null }), TOAST_MS);
      },

      setHotkeyError: (text) => set({ hotkeyError: text }),
    };
  });
}
