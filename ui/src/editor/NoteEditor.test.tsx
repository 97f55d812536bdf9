// @vitest-environment jsdom
// Typing in the open note over a stand-in bridge: the tab is unsaved from the
// first key, the text reaches the store shortly after, and a save or a title
// change that comes sooner still carries every key typed.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../bridge/standIn').then((m) => m.standInBridge));

import { standIn as bridge } from '../bridge/standIn';
import { getActiveEditor } from '../api/activeEditor';
import { App } from '../App';
import { appStore } from '../store';
import { initialFields } from '../store/appStore';
import { flushPendingSave } from './saveFlush';

const NOTE = {
  id: 'n1', title: 'Plans', content: 'Buy milk', folder_id: null, pinned: false, user_titled: true,
  created_at: 1, updated_at: 1, deleted_at: null,
};

window.matchMedia = (query: string) =>
  ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList;

// jsdom lays nothing out: the editor scrolling the cursor into view finds no boxes.
const noBoxes = () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
Range.prototype.getClientRects = noBoxes;
Range.prototype.getBoundingClientRect = () => new DOMRect();
Element.prototype.getClientRects ??= noBoxes;

const saves = () => bridge.calls.filter((call) => call.cmd === 'update_note').map((call) => call.args);

beforeEach(() => {
  bridge.calls = [];
  bridge.handlers = {
    get_settings: () => ({ onboarding_done: true, crash_prompt_done: true, show_startup_tips: false }),
    list_notes: () => [NOTE],
    list_folders: () => [],
    list_models: () => [],
    list_audio_devices: () => [],
    list_system_fonts: () => [],
    get_note: () => NOTE,
    list_recordings: () => [],
    list_note_titles: () => [],
    get_backlinks: () => [],
    get_related_notes: () => [],
    update_note: () => ({ updated_at: 2 }),
  };
  localStorage.clear();
  appStore.setState(initialFields());
});
afterEach(cleanup);

async function openAndType(text: string) {
  render(<App />);
  await act(() => appStore.getState().openNote('n1'));
  await waitFor(() => expect(getActiveEditor()).not.toBeNull(), { timeout: 10_000 });
  act(() => {
    getActiveEditor()!.commands.insertContent(text);
  });
}

it('marks the tab unsaved at the first key and gives the store the text soon after', async () => {
  await openAndType(' and eggs');
  expect(appStore.getState().tabs.find((tab) => tab.id === 'n1')?.dirty).toBe(true);
  await waitFor(() => expect(appStore.getState().openNotes.n1.content).toContain('Buy milk and eggs'), {
    timeout: 10_000,
  });
  expect(screen.getByText('4 words')).toBeTruthy();
});

it('a save asked for at once (the page hidden) right after a key carries that key', async () => {
  await openAndType(' and eggs');
  act(() => flushPendingSave());
  await waitFor(() => expect(saves().length).toBe(1), { timeout: 10_000 });
  expect(saves()[0].content).toContain('Buy milk and eggs');
});

it('a title typed right after a key keeps that key in the note', async () => {
  await openAndType(' and eggs');
  fireEvent.change(screen.getByDisplayValue('Plans'), { target: { value: 'Shopping' } });
  const stored = appStore.getState().openNotes.n1;
  expect(stored.title).toBe('Shopping');
  expect(stored.content).toContain('Buy milk and eggs');
});
