// The main window's dictation store: the phase of the running take as the core
// reports it, and the page's side of delivering a take into the open note. The
// page never assumes a phase: only "dictation:state" events move it, so a take
// started by the push-to-talk hotkey shows exactly like one started here.
import { createStore } from 'zustand/vanilla';
import { errorText, type CommandApi } from '../api/client';

export type DictationPhase = 'idle' | 'recording' | 'transcribing';
export type DictationMode = 'note' | 'inbox' | 'system';

export interface DictationState {
  phase: DictationPhase;
  mode: DictationMode | null;
  noteId: string | null;
  level: number;
  startedAt: number | null;
  start(noteId: string, autoStop: boolean): Promise<void>;
  stop(): void;
  cancel(): void;
}

/** What the dictation store needs of the application store. */
export interface DictationAppStore {
  getState(): {
    activeTabId: string | null;
    settings: Record<string, unknown>;
    appendText(id: string, text: string): Promise<string | null>;
    showToast(text: string): void;
    refreshNotes(): Promise<void>;
    autoTitle(id: string): void;
  };
}

export interface DictationDeps {
  api: Pick<CommandApi, 'startDictation' | 'stopDictation' | 'cancelDictation'>;
  app: DictationAppStore;
  /** The open note's editor, when one is held. */
  editorHeld: () => boolean;
  /** Puts dictated words in at the cursor, spaced from the words around them. */
  insertSpokenText: (text: string) => void;
  now?: () => number;
}

export const DEFAULT_SILENCE_MS = 1500;

const IDLE = { phase: 'idle', mode: null, noteId: null, level: 0, startedAt: null } as const;

function isMode(value: unknown): value is DictationMode {
  return value === 'note' || value === 'inbox' || value === 'system';
}

function field(payload: unknown, key: string): unknown {
  return payload !== null && typeof payload === 'object' ? (payload as Record<string, unknown>)[key] : undefined;
}

function stringField(payload: unknown, key: string): string | null {
  const value = field(payload, key);
  return typeof value === 'string' && value !== '' ? value : null;
}

export function createDictation(deps: DictationDeps) {
  const { api, app } = deps;
  const now = deps.now ?? Date.now;
  // Set once a live segment went into the editor during the current take, so the
  // final text is not appended a second time.
  let insertedLive = false;

  const store = createStore<DictationState>()((_set, get) => ({
    ...IDLE,
    start: async (noteId, autoStop) => {
      if (get().phase !== 'idle') return;
      try {
        await api.startDictation(noteId, autoStop);
      } catch (error) {
        app.getState().showToast(errorText(error));
      }
    },
    stop: () => void api.stopDictation().catch(() => {}),
    cancel: () => void api.cancelDictation().catch(() => {}),
  }));

  const toggleDictation = (): void => {
    const { phase, start, stop } = store.getState();
    const { activeTabId, settings, showToast } = app.getState();
    if (phase === 'recording') stop();
    else if (phase === 'transcribing') showToast('Still transcribing the previous take — one moment…');
    else if (activeTabId) void start(activeTabId, (settings.vad_silence_ms ?? DEFAULT_SILENCE_MS) !== 0);
    else showToast('Open a note first to dictate into it (Ctrl+N)');
  };

  const onState = (payload: unknown): void => {
    switch (field(payload, 'state')) {
      case 'recording': {
        insertedLive = false;
        const mode = field(payload, 'mode');
        store.setState({
          phase: 'recording',
          mode: isMode(mode) ? mode : null,
          noteId: stringField(payload, 'note_id'),
          level: 0,
          startedAt: now(),
        });
        return;
      }
      case 'transcribing':
        store.setState({ phase: 'transcribing' });
        return;
      case 'idle':
        store.setState(IDLE);
        return;
      case 'error': {
        store.setState(IDLE);
        const error = stringField(payload, 'error');
        if (error) app.getState().showToast(error);
        return;
      }
    }
  };

  const onLevel = (payload: unknown): void => {
    const level = field(payload, 'level');
    if (typeof level === 'number' && Number.isFinite(level)) store.setState({ level });
  };

  const onSegment = (payload: unknown): void => {
    const text = field(payload, 'text');
    const noteId = stringField(payload, 'noteId');
    if (field(payload, 'mode') !== 'note' || typeof text !== 'string') return;
    if (!noteId || noteId !== app.getState().activeTabId || !deps.editorHeld()) return;
    deps.insertSpokenText(text);
    insertedLive = true;
  };

  /**
   * The take's text goes in through the note's own save, with the typing not
   * saved yet, so the core sees it made from the version the page knows and a
   * closing window waits for it.
   */
  const appendToNote = async (noteId: string, text: string): Promise<void> => {
    const title = await app.getState().appendText(noteId, text);
    if (title !== null) app.getState().showToast(`Transcript added to “${title}”`);
  };

  const onDone = async (payload: unknown): Promise<void> => {
    const mode = field(payload, 'mode');
    const noteId = stringField(payload, 'noteId');
    const text = field(payload, 'text');
    const outcome = field(payload, 'outcome');
    if (mode !== 'system' && field(outcome, 'kind') === 'inbox') {
      // The take's note was gone: the core put the transcript in the Inbox note.
      const reason = stringField(outcome, 'reason');
      app.getState().showToast(reason ? `Transcript added to Inbox — ${reason}` : 'Transcript added to Inbox');
      await app.getState().refreshNotes();
    } else if (mode === 'note' && noteId) {
      if (typeof text === 'string' && text !== '' && !insertedLive) await appendToNote(noteId, text);
      app.getState().autoTitle(noteId);
    } else if (mode === 'inbox') {
      app.getState().showToast('Transcript added to Inbox');
      await app.getState().refreshNotes();
    }
    // The take's audio could not be kept (a full disk, say); its words were delivered.
    const warning = stringField(payload, 'warning');
    if (warning) app.getState().showToast(`Transcript delivered, but ${warning}`);
  };

  const handlers: Record<string, (payload: unknown) => void> = {
    'dictation:state': onState,
    'audio:level': onLevel,
    'transcription:segment': onSegment,
    'dictation:done': (payload) => void onDone(payload),
  };

  return { store, toggleDictation, handlers, onDone };
}

export type Dictation = ReturnType<typeof createDictation>;
