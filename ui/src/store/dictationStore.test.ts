import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fakeBridge, type Handler } from '../api/testing';
import type { Note } from '../api/types';
import { createAppStore } from './appStore';
import { contentHash } from './contentHash';
import { createDictation } from './dictationStore';

const note = (id: string, content: string, title = `Title ${id}`): Note => ({
  id, title, content, folder_id: null, pinned: false, user_titled: false,
  created_at: 1, updated_at: 2, deleted_at: null,
});

/**
 * The dictation store over a real application store whose notes `open` are open
 * as loaded from the core (`dirty`: one holding typing not saved yet). The
 * dictation's own calls to the application (toasts, titles, list reloads) are
 * recorded.
 */
function setup(
  handlers: Record<string, Handler> = {},
  app: { activeTabId?: string | null; settings?: Record<string, unknown>; open?: string[]; dirty?: [string, string] } = {},
) {
  const contents: Record<string, string> = { n1: 'First line', blank: '\n  \n', other: 'x' };
  const bridge = fakeBridge({
    get_note: ({ id }) => note(id as string, contents[id as string]),
    update_note: ({ id, content }) => {
      contents[id as string] = content as string;
      return { updated_at: 3, relocated: null };
    },
    ...handlers,
  });
  const appStore = createAppStore({ api: bridge.api, dispatchWindowEvent: () => {} });
  const open = app.open ?? [];
  appStore.setState({
    activeTabId: app.activeTabId ?? null,
    settings: app.settings ?? {},
    tabs: open.map((id) => ({ id, title: `Title ${id}`, dirty: false })),
  });
  for (const id of open) appStore.getState().adoptFetchedNote(note(id, contents[id]), false);
  if (app.dirty) appStore.getState().applyLocalEdit(app.dirty[0], `Title ${app.dirty[0]}`, app.dirty[1], true);

  const toasts: string[] = [];
  appStore.subscribe((now, before) => {
    if (now.toast !== null && now.toast !== before.toast) toasts.push(now.toast);
  });
  const autoTitled: string[] = [];
  const refreshNotes = vi.fn(async () => {});
  const inserted: string[] = [];
  let editorHeld = true;
  const dictation = createDictation({
    api: bridge.api,
    app: {
      getState: () => ({
        ...appStore.getState(),
        refreshNotes,
        autoTitle: (id: string) => autoTitled.push(id),
      }),
    },
    editorHeld: () => editorHeld,
    insertSpokenText: (text) => inserted.push(text),
    now: () => 5000,
  });
  const emit = (event: string, payload: unknown) => dictation.handlers[event](payload);
  const state = () => dictation.store.getState();
  const saves = () => bridge.calls.filter((c) => c.cmd === 'update_note').map((c) => c.args);
  return {
    ...bridge, appStore, dictation, emit, state, toasts, autoTitled, inserted, contents, refreshNotes, saves,
    dropEditor: () => (editorHeld = false),
  };
}

// The application store times toasts, titles and vectors after a save.
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

const phaseOf = (s: { phase: string; mode: string | null; noteId: string | null; level: number; startedAt: number | null }) =>
  ({ phase: s.phase, mode: s.mode, noteId: s.noteId, level: s.level, startedAt: s.startedAt });

describe('dictation phases follow the events', () => {
  it.each([
    ['note', 'n1'],
    ['inbox', null],
    ['system', null],
  ])('a %s take goes recording → transcribing → idle', (mode, noteId) => {
    const t = setup();
    t.emit('dictation:state', { state: 'recording', mode, note_id: noteId });
    expect(phaseOf(t.state())).toEqual({ phase: 'recording', mode, noteId, level: 0, startedAt: 5000 });
    t.emit('audio:level', { level: 0.18 });
    expect(t.state().level).toBe(0.18);
    t.emit('dictation:state', { state: 'transcribing', mode });
    expect(phaseOf(t.state())).toEqual({ phase: 'transcribing', mode, noteId, level: 0.18, startedAt: 5000 });
    t.emit('dictation:state', { state: 'idle' });
    expect(phaseOf(t.state())).toEqual({ phase: 'idle', mode: null, noteId: null, level: 0, startedAt: null });
    expect(t.toasts).toEqual([]);
  });

  it.each([
    ['with a text shows it unchanged', { state: 'error', error: 'no speech model: download one in Settings' }, ['no speech model: download one in Settings']],
    ['without a text shows nothing', { state: 'error' }, []],
  ])('an error %s and resets the bar', (_case, payload, toasts) => {
    const t = setup();
    t.emit('dictation:state', { state: 'recording', mode: 'note', note_id: 'n1' });
    t.emit('dictation:state', payload);
    expect(t.state().phase).toBe('idle');
    expect(t.state().noteId).toBeNull();
    expect(t.toasts).toEqual(toasts);
  });

  it('a cancel while transcribing returns to idle and delivers nothing', async () => {
    const t = setup({}, { activeTabId: 'n1', open: ['n1'] });
    t.emit('dictation:state', { state: 'recording', mode: 'note', note_id: 'n1' });
    t.state().cancel();
    t.emit('dictation:state', { state: 'transcribing', mode: 'note' });
    t.emit('dictation:state', { state: 'idle' });
    expect(t.state().phase).toBe('idle');
    expect(t.commands()).toEqual(['cancel_dictation']);
    expect(t.contents.n1).toBe('First line');
  });

  it('an unknown state changes nothing', () => {
    const t = setup();
    t.emit('dictation:state', { state: 'recording', mode: 'inbox' });
    t.emit('dictation:state', { state: 'paused' });
    expect(t.state().phase).toBe('recording');
  });
});

describe('toggleDictation', () => {
  it.each([
    ['no tab open', null, {}, [], ['Open a note first to dictate into it (Ctrl+N)']],
    ['silence setting absent', 'n1', {}, [{ noteId: 'n1', autoStop: true }], []],
    ['silence setting never', 'n1', { vad_silence_ms: 0 }, [{ noteId: 'n1', autoStop: false }], []],
    ['silence setting 4 s', 'n1', { vad_silence_ms: 4000 }, [{ noteId: 'n1', autoStop: true }], []],
  ])('idle with %s', async (_case, activeTabId, settings, starts, toasts) => {
    const t = setup({}, { activeTabId, settings });
    t.dictation.toggleDictation();
    await Promise.resolve();
    expect(t.calls.filter((c) => c.cmd === 'start_dictation').map((c) => c.args)).toEqual(starts);
    expect(t.toasts).toEqual(toasts);
  });

  it('stops while recording and only explains while transcribing', () => {
    const t = setup({}, { activeTabId: 'n1' });
    t.emit('dictation:state', { state: 'recording', mode: 'note', note_id: 'n1' });
    t.dictation.toggleDictation();
    t.emit('dictation:state', { state: 'transcribing', mode: 'note' });
    t.dictation.toggleDictation();
    expect(t.commands()).toEqual(['stop_dictation']);
    expect(t.toasts).toEqual(['Still transcribing the previous take — one moment…']);
  });

  it('a refused start shows the core text and stays idle', async () => {
    const t = setup({ start_dictation: () => Promise.reject('a dictation is already running') }, { activeTabId: 'n1' });
    await t.state().start('n1', true);
    expect(t.toasts).toEqual(['a dictation is already running']);
    expect(t.state().phase).toBe('idle');
  });
});

describe('text of a take into a note', () => {
  it.each(['hello', ' already spaced'])('a live segment %j goes to the cursor as spoken (spacing is the editor\'s)', (text) => {
    const t = setup({}, { activeTabId: 'n1' });
    t.emit('transcription:segment', { text, mode: 'note', noteId: 'n1' });
    expect(t.inserted).toEqual([text]);
  });

  it.each([
    ['another note is active', { text: 'x', mode: 'note', noteId: 'other' }, false],
    ['the take is not into a note', { text: 'x', mode: 'inbox', noteId: 'n1' }, false],
    ['no editor is held', { text: 'x', mode: 'note', noteId: 'n1' }, true],
  ])('a segment is dropped when %s', (_case, payload, dropEditor) => {
    const t = setup({}, { activeTabId: 'n1' });
    if (dropEditor) t.dropEditor();
    t.emit('transcription:segment', payload);
    expect(t.inserted).toEqual([]);
  });

  it('appends the final text after a blank line through the note\'s save, into the open copy, and titles the note', async () => {
    const t = setup({}, { activeTabId: 'n1', open: ['n1'] });
    t.emit('dictation:state', { state: 'recording', mode: 'note', note_id: 'n1' });
    await t.dictation.onDone({ mode: 'note', noteId: 'n1', text: 'Buy milk' });
    expect(t.saves()).toEqual([
      { id: 'n1', title: 'Title n1', content: 'First line\n\nBuy milk', baseHash: contentHash('First line') },
    ]);
    expect(t.appStore.getState().openNotes.n1.content).toBe('First line\n\nBuy milk');
    expect(t.appStore.getState().tabs[0].dirty).toBe(false);
    expect(t.toasts).toEqual(['Transcript added to “Title n1”']);
    expect(t.autoTitled).toEqual(['n1']);
  });

  it.each([
    ['note', 'n1', 'First line\n\nBuy milk'],
    ['inbox', 'inbox-1', 'First line'],
  ])('a %s take whose audio was not kept delivers its words and says so last', async (mode, noteId, content) => {
    const t = setup({}, { activeTabId: 'n1', open: ['n1'] });
    const warning = 'the recording was not kept: cannot write recording (disk full?): No space left on device';
    await t.dictation.onDone({ mode, noteId, text: 'Buy milk', warning });
    expect(t.appStore.getState().openNotes.n1.content).toBe(content);
    expect(t.toasts.at(-1)).toBe(`Transcript delivered, but ${warning}`);
    expect(t.toasts).toHaveLength(2);
  });

  it('a note of blank lines gets the text without a separator; a closed note is read, then saved from that version', async () => {
    const t = setup({}, { activeTabId: null });
    await t.dictation.onDone({ mode: 'note', noteId: 'blank', text: 'Hello' });
    expect(t.contents.blank).toBe('\n  \nHello');
    expect(t.saves()[0].baseHash).toBe(contentHash('\n  \n'));
    expect(t.appStore.getState().openNotes).toEqual({});
    expect(t.toasts).toEqual(['Transcript added to “Title blank”']);
  });

  it('typing not saved yet goes in the same save, made from the version the core holds', async () => {
    const t = setup({}, { activeTabId: 'n1', open: ['n1'], dirty: ['n1', 'First line typed'] });
    await t.dictation.onDone({ mode: 'note', noteId: 'n1', text: 'Buy milk' });
    expect(t.saves()).toEqual([
      { id: 'n1', title: 'Title n1', content: 'First line typed\n\nBuy milk', baseHash: contentHash('First line') },
    ]);
  });

  it('a closing window waits for the appended text to be saved', async () => {
    const answer = deferred<{ updated_at: number; relocated: null }>();
    const t = setup({ update_note: () => answer.promise }, { activeTabId: 'n1', open: ['n1'] });
    const done = t.dictation.onDone({ mode: 'note', noteId: 'n1', text: 'Buy milk' });
    await vi.waitFor(() => expect(t.saves()).toHaveLength(1));
    let settled = false;
    void t.appStore.getState().savesSettled().then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    answer.resolve({ updated_at: 3, relocated: null });
    await done;
    await vi.waitFor(() => expect(settled).toBe(true));
  });

  it('a take inserted live is not appended again, but the note is still titled', async () => {
    const t = setup({}, { activeTabId: 'n1', open: ['n1'] });
    t.emit('dictation:state', { state: 'recording', mode: 'note', note_id: 'n1' });
    t.emit('transcription:segment', { text: 'Buy milk', mode: 'note', noteId: 'n1' });
    await t.dictation.onDone({ mode: 'note', noteId: 'n1', text: 'Buy milk' });
    expect(t.commands()).not.toContain('update_note');
    expect(t.autoTitled).toEqual(['n1']);
  });

  it('the live flag clears when the next take starts recording', async () => {
    const t = setup({}, { activeTabId: 'n1', open: ['n1'] });
    t.emit('dictation:state', { state: 'recording', mode: 'note', note_id: 'n1' });
    t.emit('transcription:segment', { text: 'one', mode: 'note', noteId: 'n1' });
    t.emit('dictation:state', { state: 'recording', mode: 'note', note_id: 'n1' });
    await t.dictation.onDone({ mode: 'note', noteId: 'n1', text: 'two' });
    expect(t.contents.n1).toBe('First line\n\ntwo');
  });

  it('a failed save says so, keeps the text unsaved in the open note and still titles the note', async () => {
    const t = setup({ update_note: () => Promise.reject('database is locked') }, { activeTabId: 'n1', open: ['n1'] });
    await t.dictation.onDone({ mode: 'note', noteId: 'n1', text: 'Buy milk' });
    expect(t.toasts).toEqual(['Save failed: database is locked']);
    expect(t.appStore.getState().openNotes.n1.content).toBe('First line\n\nBuy milk');
    expect(t.appStore.getState().tabs[0].dirty).toBe(true);
    expect(t.autoTitled).toEqual(['n1']);
  });

  it.each([
    ['inbox', ['Transcript added to Inbox'], 1],
    ['system', [], 0],
  ])('a %s take is delivered by the core', async (mode, toasts, refreshes) => {
    const t = setup();
    await t.dictation.onDone({ mode, noteId: null, text: 'Buy milk' });
    expect(t.commands()).toEqual([]);
    expect(t.toasts).toEqual(toasts);
    expect(t.refreshNotes).toHaveBeenCalledTimes(refreshes);
  });

  it.each(['note', 'inbox'])('a %s take whose note was gone went to the Inbox: nothing is appended again and the reason is shown', async (mode) => {
    const t = setup({}, { activeTabId: 'inbox-id', open: ['inbox-id'] });
    const outcome = { kind: 'inbox', reason: 'the note was deleted before its transcript arrived' };
    await t.dictation.onDone({ mode, noteId: 'inbox-id', text: 'Buy milk', outcome });
    expect(t.commands()).toEqual([]);
    expect(t.toasts).toEqual(['Transcript added to Inbox — the note was deleted before its transcript arrived']);
    expect(t.refreshNotes).toHaveBeenCalledOnce();
    expect(t.autoTitled).toEqual([]);
  });
});
