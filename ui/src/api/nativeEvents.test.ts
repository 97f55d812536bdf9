import { beforeEach, describe, expect, it, vi } from 'vitest';
import { registerNativeEvents, resetNativeEventsForTests, type EventStore } from './nativeEvents';
import type { Note } from './types';

const note = (id: string, title: string): Note => ({
  id, title, content: 'text', folder_id: null, pinned: false, user_titled: false,
  created_at: 1, updated_at: 2, deleted_at: null,
});

function setup(openNotes: Record<string, Note> = {}) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const state = {
    openNotes,
    setHotkeyError: vi.fn(),
    showToast: vi.fn(),
    refreshNotes: vi.fn(async () => {}),
    autoTitle: vi.fn(),
    takeOutsideVersion: vi.fn(async () => {}),
  };
  const store: EventStore = { getState: () => state };
  const getNote = vi.fn(async (id: string) => note(id, 'Fetched'));
  const listen = vi.fn((event: string, handler: (payload: unknown) => void) => handlers.set(event, handler));
  registerNativeEvents({ listen, api: { getNote }, store, hotkeyStatus: async () => 'Ctrl+Space is taken' });
  const emit = async (event: string, payload: unknown) => {
    handlers.get(event)!(payload);
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { state, getNote, listen, emit };
}

describe('native-event registry', () => {
  beforeEach(resetNativeEventsForTests);

  it('subscribes once per page load and takes the hotkey status', async () => {
    const first = setup();
    const second = setup();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(first.listen).toHaveBeenCalled();
    expect(second.listen).not.toHaveBeenCalled();
    expect(first.state.setHotkeyError).toHaveBeenCalledWith('Ctrl+Space is taken');
  });

  it('shows a hotkey error as a toast without touching the banner', async () => {
    const { state, emit } = setup();
    await new Promise((resolve) => setTimeout(resolve, 0));
    state.setHotkeyError.mockClear();
    await emit('hotkey:error', 'shortcut already registered');
    expect(state.showToast).toHaveBeenCalledWith('Global hotkey: shortcut already registered');
    expect(state.setHotkeyError).not.toHaveBeenCalled();
  });

  it('tells of a notes folder that cannot be written with its path and reason', async () => {
    const { state, emit } = setup();
    await emit('notes-dir:unwritable', { dir: '/home/u/Vantiro', error: 'io error: Read-only file system (os error 30)' });
    expect(state.showToast).toHaveBeenCalledTimes(1);
    const text = state.showToast.mock.calls[0][0] as string;
    expect(text).toContain('/home/u/Vantiro');
    expect(text).toContain('Read-only file system');
    await emit('notes-dir:unwritable', 'not an object');
    expect(state.showToast).toHaveBeenCalledTimes(1);
  });

  it('an outside change of a note that is not open refreshes the list and asks for a title', async () => {
    const { state, getNote, emit } = setup();
    await emit('note:changed-externally', { noteId: 'n9' });
    expect(getNote).not.toHaveBeenCalled();
    expect(state.refreshNotes).toHaveBeenCalledTimes(1);
    expect(state.autoTitle).toHaveBeenCalledWith('n9');
  });

  it('an outside change of an open note hands the fetched copy to its tab first', async () => {
    const { state, emit } = setup({ n1: note('n1', 'Old') });
    await emit('note:changed-externally', { noteId: 'n1' });
    expect(state.takeOutsideVersion).toHaveBeenCalledWith(note('n1', 'Fetched'));
    expect(state.takeOutsideVersion.mock.invocationCallOrder[0]).toBeLessThan(
      state.refreshNotes.mock.invocationCallOrder[0],
    );
  });
});
