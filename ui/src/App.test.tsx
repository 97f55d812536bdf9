// @vitest-environment jsdom
// The whole main window over a stand-in bridge: which start-up dialogs a start
// shows, and that a dialog covering the window owns the keyboard.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./bridge', () => import('./bridge/standIn').then((m) => m.standInBridge));

import { standIn as bridge } from './bridge/standIn';
import { App } from './App';
import { appStore } from './store';
import { initialFields } from './store/appStore';
import { dictation } from './store/dictation';
import { TIP_DELAY_MS } from './views/welcome/tips';

const RETURNING = { onboarding_done: true, crash_prompt_done: true, show_startup_tips: false };
const FIRST_START = {};
const CRASH_QUESTION_DUE = { onboarding_done: true };
const TIP_DUE = { onboarding_done: true, crash_prompt_done: true };

const sent = (cmd: string) => bridge.calls.filter((call) => call.cmd === cmd);
const ctrl = (key: string, extra: object = {}) => ({ key, ctrlKey: true, ...extra });

function answerSettings(settings: Record<string, unknown> | (() => unknown)) {
  bridge.handlers.get_settings = typeof settings === 'function' ? settings : () => settings;
}

/** Starts the window and waits until its first loads have been asked for and answered. */
async function start() {
  render(<App />);
  await waitFor(() => expect(sent('get_settings').length).toBe(1));
  await act(async () => {});
}

// jsdom has no media queries; the window follows a light system theme.
window.matchMedia = (query: string) =>
  ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList;

beforeEach(() => {
  bridge.calls = [];
  bridge.handlers = {
    list_notes: () => [],
    list_folders: () => [],
    list_models: () => [],
    list_audio_devices: () => [],
    list_system_fonts: () => [],
    create_note: () => ({
      id: 'n1', title: 'Untitled', content: '', folder_id: null, pinned: false, user_titled: false,
      created_at: 1, updated_at: 1, deleted_at: null,
    }),
  };
  localStorage.clear();
  appStore.setState(initialFields());
});
afterEach(cleanup);

describe('a dialog covering the window owns the keyboard', () => {
  const welcome = () => screen.findByRole('dialog', { name: 'Welcome to Vantiro' });
  const crashQuestion = () => screen.findByRole('dialog', { name: 'Help fix crashes?' });
  const tip = () => screen.findByRole('dialog', { name: 'Did you know?' }, { timeout: TIP_DELAY_MS + 2000 });
  const settingsDialog = async () => {
    fireEvent.keyDown(document.body, ctrl(','));
    return screen.findByRole('dialog', { name: 'Settings' });
  };

  it.each([
    ['the welcome screen', FIRST_START, welcome],
    ['the crash-report question', CRASH_QUESTION_DUE, crashQuestion],
    ['the start-up tip', TIP_DUE, tip],
    ['the settings dialog', RETURNING, settingsDialog],
  ])('%s: window shortcuts stay still, wherever the focus is', async (_name, settings, open) => {
    answerSettings(settings);
    await start();
    const dialog = await open();
    const button = dialog.querySelector('button')!;
    for (const target of [button, document.body]) {
      for (const press of [ctrl('n'), ctrl('k'), ctrl(','), ctrl('='), ctrl('D', { shiftKey: true })]) {
        const unhandled = fireEvent.keyDown(target, press);
        expect(unhandled).toBe(false);
      }
    }
    await act(async () => {});
    expect(sent('create_note')).toEqual([]);
    expect(sent('set_setting')).toEqual([]);
    expect(screen.getAllByRole('dialog')).toEqual([dialog]);
    expect(sent('start_dictation')).toEqual([]);
  });

  it('without a dialog the same keys act, so the test above can tell', async () => {
    answerSettings(RETURNING);
    await start();
    fireEvent.keyDown(document.body, ctrl('n'));
    await waitFor(() => expect(sent('create_note').length).toBe(1));
  });

  it('a key pressed with the focus left behind the dialog brings the focus into it and acts nowhere', async () => {
    answerSettings(CRASH_QUESTION_DUE);
    await start();
    const dialog = await crashQuestion();
    const behind = screen.getByRole('button', { name: 'New note' });
    behind.focus();
    fireEvent.keyDown(behind, { key: 'Enter' });
    expect(dialog.contains(document.activeElement)).toBe(true);
  });

  it('Tab and Shift+Tab cycle inside the dialog', async () => {
    answerSettings(CRASH_QUESTION_DUE);
    await start();
    await crashQuestion();
    const notNow = screen.getByRole('button', { name: 'Not now' });
    const enable = screen.getByRole('button', { name: 'Enable crash reports' });
    enable.focus();
    fireEvent.keyDown(enable, { key: 'Tab' });
    expect(document.activeElement).toBe(notNow);
    fireEvent.keyDown(notNow, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(enable);
  });

  it('the welcome screen takes the focus, and keys pressed in it reach its own controls', async () => {
    answerSettings(FIRST_START);
    await start();
    const dialog = await welcome();
    expect(document.activeElement).toBe(dialog);
    const startButton = screen.getByRole('button', { name: 'Start taking notes' });
    startButton.focus();
    for (const key of ['Enter', ' ', 'a']) expect(fireEvent.keyDown(startButton, { key })).toBe(true);
    expect(document.activeElement).toBe(startButton);
    fireEvent.click(screen.getByRole('button', { name: 'Start taking notes' }));
    const stored = [{ cmd: 'set_setting', args: { key: 'onboarding_done', value: true } }];
    await waitFor(() => expect(sent('set_setting')).toEqual(stored));
  });

  it('Escape still closes the settings dialog and the tip', async () => {
    answerSettings(TIP_DUE);
    await start();
    await tip();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Did you know?' })).toBeNull();
    await settingsDialog();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Settings' })).toBeNull();
  });
});

describe('Escape during a take', () => {
  beforeEach(() => act(() => dictation.store.setState({ phase: 'recording', mode: 'note', startedAt: Date.now() })));
  afterEach(() => dictation.store.setState({ phase: 'idle', mode: null, startedAt: null }));

  it('stops the take when nothing covers the window', async () => {
    answerSettings(RETURNING);
    await start();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(sent('stop_dictation').length).toBe(1);
  });

  it('only closes a dialog that covers the window, and the take goes on', async () => {
    answerSettings(RETURNING);
    await start();
    fireEvent.keyDown(document.body, ctrl(','));
    await screen.findByRole('dialog', { name: 'Settings' });
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Settings' })).toBeNull();
    expect(sent('stop_dictation')).toEqual([]);
  });
});

describe('a start whose settings cannot be read', () => {
  it('is no first start: no welcome, question or tip, nothing stored, and the failure shows', async () => {
    answerSettings(() => Promise.reject('database disk image is malformed'));
    await start();
    await act(() => new Promise((resolve) => setTimeout(resolve, TIP_DELAY_MS + 100)));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('database disk image is malformed');
    expect(sent('set_setting')).toEqual([]);
  });
});
