import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Folder, Note, NoteSummary } from '../api/types';
import { deferred, fakeBridge, type Handler } from '../api/testing';
import { AUTO_TITLE_DELAY_MS, EMBED_DELAY_MS, TOAST_MS, createAppStore } from './appStore';
import { contentHash } from './contentHash';
import { dateStampLine, newNoteContent } from './dateStamp';

const note = (id: string, extra: Partial<Note> = {}): Note => ({
  id, title: `Title ${id}`, content: `content ${id}`, folder_id: null, pinned: false, user_titled: false,
  created_at: 1, updated_at: 2, deleted_at: null, ...extra,
});
const summary = (id: string, extra: Partial<NoteSummary> = {}): NoteSummary => ({
  id, title: `Title ${id}`, folder_id: null, pinned: false, created_at: 1, updated_at: 2, deleted_at: null,
  preview: '', ...extra,
});
const folder = (id: string, parent_id: string | null = null): Folder => ({
  id, name: `Folder ${id}`, parent_id, position: 0, created_at: 1,
});

function setup(handlers: Record<string, Handler> = {}, now = new Date(2025, 6, 4, 9, 5)) {
  const bridge = fakeBridge({ get_note: ({ id }) => note(id as string), ...handlers });
  const events: Array<[string, unknown]> = [];
  const store = createAppStore({
    api: bridge.api,
    now: () => now,
    dispatchWindowEvent: (name, detail) => events.push([name, detail]),
  });
  return { ...bridge, store, state: () => store.getState(), events };
}

async function openTabs(store: ReturnType<typeof setup>['store'], ids: string[]) {
  for (const id of ids) await store.getState().openNote(id);
}

describe('date stamp of a new note', () => {
  it.each([
    [new Date(2025, 6, 4, 9, 5), '*Friday, July 4, 2025 · 9:05 AM*'],
    [new Date(2026, 0, 5, 0, 0), '*Monday, January 5, 2026 · 12:00 AM*'],
    [new Date(2026, 11, 31, 12, 30), '*Thursday, December 31, 2026 · 12:30 PM*'],
    [new Date(2026, 1, 28, 23, 59), '*Saturday, February 28, 2026 · 11:59 PM*'],
  ])('%s', (when, line) => {
    expect(dateStampLine(when)).toBe(line);
  });

  it('creates the note with the stamp, a rule and no title', async () => {
    const { store, calls } = setup({ create_note: () => note('n1', { title: 'Untitled' }) });
    await store.getState().newNote();
    const create = calls.find((c) => c.cmd === 'create_note')!;
    expect(create.args).toEqual({ content: '*Friday, July 4, 2025 · 9:05 AM*\n\n---\n\n', folderId: null });
    expect(newNoteContent(new Date(2025, 6, 4, 9, 5))).toBe(create.args.content);
    expect(store.getState().tabs).toEqual([{ id: 'n1', title: 'Untitled', dirty: false }]);
    expect(store.getState().activeTabId).toBe('n1');
  });
});

describe('tabs', () => {
  it.each([
    ['the active middle tab activates the one to its right', 'b', 'b', ['a', 'c'], 'c'],
    ['the active last tab activates the new last tab', 'c', 'c', ['a', 'b'], 'b'],
    ['an inactive tab keeps the active one', 'a', 'c', ['b', 'c'], 'c'],
    ['the active first tab activates the next', 'a', 'a', ['b', 'c'], 'b'],
  ])('closing %s', async (_case, closed, active, left, nowActive) => {
    const { store } = setup();
    await openTabs(store, ['a', 'b', 'c']);
    store.getState().setActiveTab(active);
    store.getState().closeTab(closed);
    expect(store.getState().tabs.map((t) => t.id)).toEqual(left);
    expect(store.getState().activeTabId).toBe(nowActive);
    expect(Object.keys(store.getState().openNotes).sort()).toEqual(left);
  });

  it('closing the last tab leaves none active', async () => {
    const { store } = setup();
    await openTabs(store, ['a']);
    store.getState().closeTab('a');
    expect(store.getState().activeTabId).toBeNull();
  });

  it('opening a note twice while the first fetch is under way gives one tab', async () => {
    const slow = deferred<Note>();
    const { store, calls } = setup({ get_note: () => slow.promise });
    const first = store.getState().openNote('a');
    const second = store.getState().openNote('a');
    slow.resolve(note('a'));
    await Promise.all([first, second]);
    expect(store.getState().tabs).toHaveLength(1);
    expect(calls.filter((c) => c.cmd === 'get_note')).toHaveLength(2);
  });

  it('a failed fetch shows the text and opens nothing', async () => {
    const { store } = setup({ get_note: () => Promise.reject('note a not found') });
    await store.getState().openNote('a');
    expect(store.getState().tabs).toEqual([]);
    expect(store.getState().toast).toBe('note a not found');
  });
});

describe('note list loading', () => {
  it.each([
    ['plain list by the sort mode', '', false, 'list_notes', { sort: 'modified', trashed: false }],
    ['a search as typed', ' plan ', false, 'search_notes', { query: ' plan ' }],
    ['a search of only spaces lists', '   ', false, 'list_notes', { sort: 'modified', trashed: false }],
    ['a search while the Trash is shown lists the Trash', 'plan', true, 'list_notes', { sort: 'modified', trashed: true }],
  ])('%s', async (_case, query, trash, cmd, args) => {
    const { store, calls } = setup();
    store.setState({ searchQuery: query, showTrash: trash });
    await store.getState().refreshNotes();
    expect(calls).toEqual([{ cmd, args }]);
  });

  it('drops a slow search answered after a newer one', async () => {
    const answers: Record<string, ReturnType<typeof deferred<NoteSummary[]>>> = {
      a: deferred(), ab: deferred(),
    };
    const { store } = setup({ search_notes: ({ query }) => answers[query as string].promise });
    const older = store.getState().setSearchQuery('a');
    const newer = store.getState().setSearchQuery('ab');
    answers.ab.resolve([summary('new')]);
    await newer;
    answers.a.resolve([summary('old')]);
    await older;
    expect(store.getState().notes.map((n) => n.id)).toEqual(['new']);
  });

  it('drops a list started before a change once the change reloads', async () => {
    const lists = [deferred<NoteSummary[]>(), deferred<NoteSummary[]>()];
    let call = 0;
    const { store } = setup({ list_notes: () => lists[call++].promise });
    const before = store.getState().refreshNotes();
    const pin = store.getState().pinNote('n1', true);
    await Promise.resolve();
    await Promise.resolve();
    lists[1].resolve([summary('n1', { pinned: true })]);
    await pin;
    lists[0].resolve([summary('n1', { pinned: false })]);
    await before;
    expect(store.getState().notes[0].pinned).toBe(true);
  });

  it('a failed list shows its text unchanged', async () => {
    const { store } = setup({ list_notes: () => Promise.reject('database is locked') });
    await store.getState().refreshNotes();
    expect(store.getState().toast).toBe('database is locked');
  });
});

describe('settings', () => {
  it('loads the settings and the sort mode', async () => {
    const { store } = setup({ get_settings: () => ({ sort_mode: 'title', theme: 'dark' }) });
    await store.getState().loadSettings();
    expect(store.getState()).toMatchObject({ settingsLoaded: true, sortMode: 'title', settings: { theme: 'dark' } });
  });

  it('a failed load is not taken for loaded settings, and shows the text', async () => {
    const { store } = setup({ get_settings: () => Promise.reject('no such table: settings') });
    await store.getState().loadSettings();
    expect(store.getState()).toMatchObject({ settingsLoaded: false, settings: {}, toast: 'no such table: settings' });
  });

  it('after a failed load, expanding folders shows them but never replaces the stored list', async () => {
    const { store, calls } = setup({ get_settings: () => Promise.reject('database is locked') });
    await store.getState().loadSettings();
    store.setState({ folders: [folder('top'), folder('mid', 'top')] });
    await store.getState().expandFolderChain('mid');
    await store.getState().setExpandedFolders(['top']);
    expect(store.getState().settings.expanded_folders).toEqual(['top']);
    expect(calls.filter((call) => call.cmd === 'set_setting')).toEqual([]);
  });

  it.each([
    ['a stored value', { zoom: 110 }, { zoom: 110 }],
    ['an unset key', {}, {}],
  ])('returns %s to what is stored when the core refuses the write', async (_case, before, after) => {
    const { store } = setup({ set_setting: () => Promise.reject('disk full') });
    store.setState({ settings: before });
    const write = store.getState().updateSetting('zoom', 120);
    expect(store.getState().settings.zoom).toBe(120);
    await write;
    expect(store.getState().settings).toEqual(after);
    expect(store.getState().toast).toBe('disk full');
  });

  it('a refused write does not undo a newer change of the same key', async () => {
    const first = deferred<null>();
    let call = 0;
    const { store } = setup({ set_setting: () => (call++ === 0 ? first.promise : null) });
    store.setState({ settings: { theme: 'system' } });
    const older = store.getState().updateSetting('theme', 'dark');
    await store.getState().updateSetting('theme', 'light');
    first.reject('disk full');
    await older;
    expect(store.getState().settings.theme).toBe('light');
  });

  it('expands a folder three levels deep with its ancestors, without duplicates', async () => {
    const { store, calls } = setup();
    store.setState({
      folders: [folder('top'), folder('mid', 'top'), folder('deep', 'mid'), folder('other')],
      settings: { expanded_folders: ['other', 'top'] },
      settingsLoaded: true,
    });
    await store.getState().expandFolderChain('deep');
    expect(calls).toEqual([
      { cmd: 'set_setting', args: { key: 'expanded_folders', value: ['other', 'top', 'deep', 'mid'] } },
    ]);
  });

  it('a parent loop in the folder list cannot hang the chain', async () => {
    const { store } = setup();
    store.setState({ folders: [folder('a', 'b'), folder('b', 'a')] });
    await store.getState().expandFolderChain('a');
    expect(store.getState().settings.expanded_folders).toEqual(['a', 'b']);
  });
});

describe('the first rows of the first list', () => {
  it('are shown until the whole list arrives, and only while no list is shown', async () => {
    const whole = deferred<NoteSummary[]>();
    let sendFirstRows: (rows: unknown[]) => void = () => {};
    const { store } = setup({
      list_notes: (_, options) => {
        sendFirstRows = options!.onFirstRows!;
        return whole.promise;
      },
    });
    const loading = store.getState().refreshNotes();
    sendFirstRows([summary('a')]);
    expect(store.getState().firstRows?.map((n) => n.id)).toEqual(['a']);
    whole.resolve([summary('a'), summary('b')]);
    await loading;
    expect(store.getState()).toMatchObject({ firstRows: null });
    expect(store.getState().notes.map((n) => n.id)).toEqual(['a', 'b']);
    const again = store.getState().refreshNotes();
    sendFirstRows([summary('z')]);
    expect(store.getState().firstRows).toBeNull();
    await again;
  });
});

describe('saving', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a save that completes after further typing keeps the newer text and the unsaved mark', async () => {
    const save = deferred<{ updated_at: number; relocated: null }>();
    const { store } = setup({ update_note: () => save.promise });
    await openTabs(store, ['a']);
    store.getState().applyLocalEdit('a', 'T', 'first', true);
    const saving = store.getState().saveNote('a', 'T', 'first');
    store.getState().applyLocalEdit('a', 'T', 'first and more', true);
    save.resolve({ updated_at: 99, relocated: null });
    await saving;
    expect(store.getState().openNotes.a).toMatchObject({ content: 'first and more', updated_at: 99 });
    expect(store.getState().tabs[0].dirty).toBe(true);
  });

  it('a save with an empty title field stores and shows "Untitled" and clears the mark', async () => {
    const { store, calls } = setup({ update_note: () => ({ updated_at: 5, relocated: null }) });
    await openTabs(store, ['a']);
    store.getState().applyLocalEdit('a', '', 'body', true);
    await store.getState().saveNote('a', 'Untitled', 'body');
    expect(calls.find((c) => c.cmd === 'update_note')!.args).toEqual({
      id: 'a', title: 'Untitled', content: 'body', baseHash: contentHash('content a'),
    });
    expect(store.getState().tabs[0]).toEqual({ id: 'a', title: 'Untitled', dirty: false });
  });

  it('a failed save says so and changes nothing', async () => {
    const { store } = setup({ update_note: () => Promise.reject('note a not found') });
    await openTabs(store, ['a']);
    store.getState().applyLocalEdit('a', 'T', 'x', true);
    await store.getState().saveNote('a', 'T', 'x');
    expect(store.getState().toast).toBe('Save failed: note a not found');
    expect(store.getState().tabs[0].dirty).toBe(true);
  });

  it('after a save asks once for a vector and a title, and stops at a user title', async () => {
    const { store, commands, events } = setup({
      update_note: () => ({ updated_at: 5, relocated: null }),
      auto_title_note: () => ({ title: 'Groceries', relocated: null }),
    });
    await openTabs(store, ['a', 'b']);
    store.setState((s) => ({ openNotes: { ...s.openNotes, b: { ...s.openNotes.b, user_titled: true } } }));
    await store.getState().saveNote('a', 'T', 'x');
    await store.getState().saveNote('a', 'T', 'xy');
    await store.getState().saveNote('b', 'Mine', 'z');
    await vi.advanceTimersByTimeAsync(Math.max(AUTO_TITLE_DELAY_MS, EMBED_DELAY_MS));
    expect(commands().filter((c) => c === 'auto_title_note')).toHaveLength(1);
    expect(commands().filter((c) => c === 'embed_note')).toHaveLength(2);
    expect(store.getState().tabs[0].title).toBe('Groceries');
    expect(events).toEqual([['tarnwick:embedded', 'a'], ['tarnwick:embedded', 'b']]);
  });

  describe('the saved note in the loaded list', () => {
    const listed = () => [
      summary('p', { pinned: true, updated_at: 50, title: 'Pinned' }),
      summary('b', { updated_at: 40, title: 'Beta' }),
      summary('a', { updated_at: 30, title: 'Alpha' }),
    ];
    it.each([
      ['modified: the row leads the unpinned notes', { sortMode: 'modified' }, 'Alpha', ['p', 'a', 'b'], []],
      ['title: a new title moves the row', { sortMode: 'title' }, 'Zeta', ['p', 'b', 'a'], []],
      ['Trash shown: the live note is no row of it', { showTrash: true, notes: [summary('t', { deleted_at: 1 })] }, 'Alpha', ['t'], []],
      ['search: the core says what still matches', { searchQuery: 'alp' }, 'Alpha', ['a'], ['search_notes']],
    ] as const)('%s', async (_, view, title, order, reloads) => {
      const { store, commands } = setup({
        update_note: () => ({ updated_at: 60, relocated: null }),
        search_notes: () => [summary('a')],
      });
      store.setState({ notes: listed(), ...view } as Partial<ReturnType<typeof store.getState>>);
      await openTabs(store, ['a']);
      await store.getState().saveNote('a', title, 'new text');
      expect(store.getState().notes.map((n) => n.id)).toEqual(order);
      expect(commands().filter((c) => c.startsWith('list_') || c === 'search_notes')).toEqual(reloads);
      if (reloads.length === 0 && !('showTrash' in view)) {
        expect(store.getState().notes.find((n) => n.id === 'a')).toMatchObject({ title, preview: 'new text', updated_at: 60 });
      }
    });

    it('a note missing from the live list comes in from its open copy', async () => {
      const { store, commands } = setup({ update_note: () => ({ updated_at: 60, relocated: null }) });
      store.setState({ notes: listed() });
      await openTabs(store, ['n']);
      await store.getState().saveNote('n', 'New', 'x'.repeat(300));
      expect(store.getState().notes.map((n) => n.id)).toEqual(['p', 'n', 'b', 'a']);
      expect(store.getState().notes[1].preview).toBe('x'.repeat(160));
      expect(commands()).not.toContain('list_notes');
    });

    it('after a relocation the preview is read back from the stored text', async () => {
      const { store } = setup({
        update_note: () => ({ updated_at: 60, relocated: { from: 'Old', to: 'New' } }),
        get_note: ({ id }) => note(id as string, { content: '![](attachments/New/x.png)' }),
      });
      store.setState({ notes: listed() });
      await openTabs(store, ['a']);
      await store.getState().saveNote('a', 'New', '![](attachments/Old/x.png)');
      expect(store.getState().notes.find((n) => n.id === 'a')!.preview).toBe('![](attachments/New/x.png)');
    });
  });

  it('moves image paths of the open note when its attachment folder was renamed', async () => {
    const { store } = setup({
      get_note: () => note('a', { content: '![](attachments/Old/x.png) ![](attachments/Other/y.png)' }),
      update_note: () => ({ updated_at: 5, relocated: { from: 'Old', to: 'New' } }),
    });
    await openTabs(store, ['a']);
    await store.getState().saveNote('a', 'New', store.getState().openNotes.a.content);
    expect(store.getState().openNotes.a.content).toBe('![](attachments/New/x.png) ![](attachments/Other/y.png)');
  });
});

describe('an outside version of an open note', () => {
  const saves = (calls: ReturnType<typeof setup>['calls']) =>
    calls.filter((c) => c.cmd === 'update_note').map((c) => [c.args.content, c.args.baseHash]);

  it('each save names the version it was made from: the opened one, then the one saved before it', async () => {
    const first = deferred<{ updated_at: number; relocated: null }>();
    const { store, calls } = setup({ update_note: ({ content }) => (content === 'one' ? first.promise : { updated_at: 4, relocated: null }) });
    await openTabs(store, ['a']);
    const saving = store.getState().saveNote('a', 'T', 'one');
    const next = store.getState().saveNote('a', 'T', 'one two');
    first.resolve({ updated_at: 3, relocated: null });
    await Promise.all([saving, next]);
    expect(saves(calls)).toEqual([
      ['one', contentHash('content a')],
      ['one two', contentHash('one')],
    ]);
  });

  it('a refused save leaves the base at the version the core still holds', async () => {
    let refuse = true;
    const { store, calls } = setup({
      update_note: () => (refuse ? Promise.reject('disk full') : { updated_at: 4, relocated: null }),
    });
    await openTabs(store, ['a']);
    await store.getState().saveNote('a', 'T', 'lost for now');
    refuse = false;
    await store.getState().saveNote('a', 'T', 'lost for now, saved');
    expect(saves(calls)[1]).toEqual(['lost for now, saved', contentHash('content a')]);
  });

  it.each([
    ['without unsaved typing, the tab shows the outside version', false, 'from outside', []],
    ['with unsaved typing, the typing stays and is saved from the version it was typed on', true, 'typed words', [['typed words', contentHash('content a')]]],
  ])('%s', async (_case, typed, shown, sent) => {
    const { store, calls } = setup({ update_note: () => ({ updated_at: 4, relocated: null }) });
    await openTabs(store, ['a']);
    if (typed) store.getState().applyLocalEdit('a', 'Title a', 'typed words', true);
    await store.getState().takeOutsideVersion(note('a', { content: 'from outside' }));
    expect(store.getState().openNotes.a.content).toBe(shown);
    expect(saves(calls)).toEqual(sent);
    expect(store.getState().tabs[0].dirty).toBe(false);
  });

  it('a save whose version was kept aside by the core says where, and later saves start from the saved text', async () => {
    const { store, calls } = setup({
      update_note: ({ content }) => ({
        updated_at: 4, relocated: null, conflict_copy: content === 'typed' ? 'Work/Plan (conflict 2026-12-17 101500).md' : null,
      }),
    });
    await openTabs(store, ['a']);
    await store.getState().saveNote('a', 'Plan', 'typed');
    expect(store.getState().toast).toBe(
      'This note was changed outside while you typed. Your text is kept; the other version is saved as “Plan (conflict 2026-12-17 101500).md”.',
    );
    store.getState().adoptFetchedNote(note('a', { content: 'adopted' }), true);
    await store.getState().saveNote('a', 'Plan', 'adopted and typed');
    expect(saves(calls)[1]).toEqual(['adopted and typed', contentHash('adopted')]);
  });

  describe('after the core rewrote the image paths of a renamed note', () => {
    const relocated = { from: 'tag', to: 'Shopping-tag', content_hash: 'rewritten' };

    it('the next save names the rewritten version, also when it was made while the rename was under way', async () => {
      const renaming = deferred<{ updated_at: number; relocated: typeof relocated }>();
      const { store, calls } = setup({
        update_note: ({ title }) => (title === 'Shopping' ? renaming.promise : { updated_at: 5, relocated: null }),
      });
      await openTabs(store, ['a']);
      const rename = store.getState().saveNote('a', 'Shopping', '![](attachments/tag/x.png)');
      const next = store.getState().saveNote('a', 'Shopping', '![](attachments/Shopping-tag/x.png) more');
      await Promise.resolve();
      expect(saves(calls)).toHaveLength(1);
      renaming.resolve({ updated_at: 4, relocated });
      await Promise.all([rename, next]);
      expect(saves(calls)[1]).toEqual(['![](attachments/Shopping-tag/x.png) more', 'rewritten']);
    });

    it.each([
      ['the automatic title', async (store: ReturnType<typeof setup>['store']) => {
        store.getState().autoTitle('a');
        await vi.advanceTimersByTimeAsync(AUTO_TITLE_DELAY_MS);
      }],
      ['a rename in the sidebar', (store: ReturnType<typeof setup>['store']) => store.getState().renameNote('a', 'Shopping')],
    ])('%s: the next save names the rewritten version', async (_case, rename) => {
      vi.useFakeTimers();
      const { store, calls } = setup({
        update_note: ({ title }) => ({ updated_at: 5, relocated: title === 'Shopping' ? relocated : null }),
        auto_title_note: () => ({ title: 'Shopping', relocated }),
      });
      await openTabs(store, ['a']);
      await rename(store);
      await store.getState().saveNote('a', 'Shopping', 'typed on');
      expect(saves(calls).at(-1)).toEqual(['typed on', 'rewritten']);
      vi.clearAllTimers();
      vi.useRealTimers();
    });

    it('an automatic title answered after a newer save leaves that save\'s version as the base', async () => {
      vi.useFakeTimers();
      const titling = deferred<{ title: string; relocated: typeof relocated }>();
      const { store, calls } = setup({
        update_note: () => ({ updated_at: 5, relocated: null }),
        auto_title_note: () => titling.promise,
      });
      await openTabs(store, ['a']);
      store.getState().autoTitle('a');
      await vi.advanceTimersByTimeAsync(AUTO_TITLE_DELAY_MS);
      await store.getState().saveNote('a', 'Title a', 'newer');
      titling.resolve({ title: 'Shopping', relocated });
      await vi.advanceTimersByTimeAsync(0);
      await store.getState().saveNote('a', 'Shopping', 'newer still');
      expect(saves(calls).at(-1)).toEqual(['newer still', contentHash('newer')]);
      vi.clearAllTimers();
      vi.useRealTimers();
    });
  });

  describe('a save whose answer was lost with the connection', () => {
    const lost = 'Lost the connection to Vantiro before "update_note" finished';

    it.each([
      ['the core applied it: the next save is made from it', 'sent before the drop', contentHash('sent before the drop')],
      ['the core never got it: the next save is made from the version before', 'content a', contentHash('content a')],
    ])('%s', async (_case, held, base) => {
      let drop = true;
      let stored = 'content a';
      const { store, calls } = setup({
        get_note: ({ id }) => note(id as string, { content: stored }),
        update_note: () => (drop ? Promise.reject(lost) : { updated_at: 4, relocated: null }),
      });
      await openTabs(store, ['a']);
      await store.getState().saveNote('a', 'T', 'sent before the drop');
      expect(store.getState().toast).toBe(`Save failed: ${lost}`);
      drop = false;
      stored = held;
      calls.length = 0;
      await store.getState().saveNote('a', 'T', 'typed after');
      await store.getState().saveNote('a', 'T', 'typed after, again');
      expect(calls.map((c) => c.cmd)).toEqual(['get_note', 'update_note', 'update_note']);
      expect(saves(calls)).toEqual([
        ['typed after', base],
        ['typed after, again', contentHash('typed after')],
      ]);
    });

    it('a refusal by the core is no lost answer: nothing is asked before the next save', async () => {
      let refuse = true;
      const { store, commands } = setup({
        update_note: () => (refuse ? Promise.reject('disk full') : { updated_at: 4, relocated: null }),
      });
      await openTabs(store, ['a']);
      await store.getState().saveNote('a', 'T', 'x');
      refuse = false;
      await store.getState().saveNote('a', 'T', 'xy');
      expect(commands().filter((c) => c === 'get_note')).toHaveLength(1); // the opening only
    });
  });

  it('savesSettled waits for every save under way', async () => {
    const answer = deferred<{ updated_at: number; relocated: null }>();
    const { store } = setup({ update_note: () => answer.promise });
    await openTabs(store, ['a']);
    void store.getState().saveNote('a', 'T', 'x');
    let settled = false;
    const waiting = store.getState().savesSettled().then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    answer.resolve({ updated_at: 4, relocated: null });
    await waiting;
    expect(settled).toBe(true);
  });
});

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a newer toast replaces the older one and stays its own four seconds', () => {
    const { store } = setup();
    store.getState().showToast('first');
    vi.advanceTimersByTime(900);
    store.getState().showToast('second');
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(store.getState().toast).toBe('second');
    vi.advanceTimersByTime(1);
    expect(store.getState().toast).toBeNull();
  });
});

describe('sidebar actions', () => {
  it('with the Trash shown a new note goes to the root and leaves the Trash', async () => {
    const { store, calls } = setup({ create_note: () => note('n1') });
    store.setState({ showTrash: true, selectedFolderId: 'f1' });
    await store.getState().newNote();
    expect(calls.find((c) => c.cmd === 'create_note')!.args.folderId).toBeNull();
    expect(store.getState().showTrash).toBe(false);
  });

  it('a failed trash_note still closes the tab and reloads', async () => {
    const { store, commands } = setup({ trash_note: () => Promise.reject('io error: busy') });
    await openTabs(store, ['a']);
    await store.getState().deleteNote('a');
    expect(store.getState().tabs).toEqual([]);
    expect(store.getState().toast).toBe('io error: busy');
    expect(commands().slice(-2)).toEqual(['trash_note', 'list_notes']);
  });

  it('trashing a folder closes the tabs of its subtree and clears the selection inside it', async () => {
    const { store, commands } = setup();
    store.setState({
      folders: [folder('f'), folder('g', 'f'), folder('h')],
      notes: [summary('a', { folder_id: 'g' }), summary('b', { folder_id: 'h' })],
      selectedFolderId: 'g',
    });
    await openTabs(store, ['a', 'b']);
    await store.getState().removeFolder('f');
    expect(store.getState().tabs.map((t) => t.id)).toEqual(['b']);
    expect(store.getState().selectedFolderId).toBeNull();
    expect(commands().slice(-3)).toEqual(['trash_folder', 'list_folders', 'list_notes']);
  });

  it.each([
    ['emptyTrash', [], ['empty_trash', 'list_notes', 'list_folders', 'list_trash']],
    ['restoreFolder', ['f'], ['restore_folder', 'list_folders', 'list_notes', 'list_trash']],
    ['purgeFolder', ['f'], ['purge_folder', 'list_folders', 'list_trash']],
    ['restoreNote', ['a'], ['restore_note', 'list_notes', 'list_trash']],
    ['setSortMode', ['title'], ['set_setting', 'list_notes']],
    ['setShowTrash', [true], ['list_notes', 'list_trash']],
    ['moveFolder', ['f', null], ['move_folder', 'list_folders']],
  ] as const)('%s reloads in order', async (action, args, expected) => {
    const { store, commands } = setup();
    await (store.getState()[action] as (...a: unknown[]) => Promise<void>)(...args);
    expect(commands()).toEqual(expected);
  });

  it('reorders folders locally, dropping unknown ids', async () => {
    const { store } = setup();
    store.setState({ folders: [folder('a'), folder('b'), folder('c')] });
    await store.getState().reorderFolders(['c', 'x', 'a']);
    expect(store.getState().folders.map((f) => [f.id, f.position])).toEqual([['c', 0], ['a', 1]]);
  });

  it('renaming an unopened note fetches its content and marks it user-titled', async () => {
    const { store, calls } = setup({ update_note: () => ({ updated_at: 3, relocated: null }) });
    await store.getState().renameNote('z', 'Plans');
    expect(calls.map((c) => c.cmd)).toEqual(['set_note_user_titled', 'get_note', 'update_note', 'list_notes']);
    expect(calls[2].args).toEqual({ id: 'z', title: 'Plans', content: 'content z' });
  });
});
