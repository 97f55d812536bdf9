// @vitest-environment jsdom
// "Pin window" over a stand-in bridge: the setting is stored and the window
// follows it, on the click and at start; a window service that refuses (a
// browser tab) changes nothing on the page.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../bridge/standIn').then((m) => m.standInBridge));

import { standIn as bridge } from '../../bridge/standIn';
import { App } from '../../App';
import { appStore } from '../../store';
import { initialFields } from '../../store/appStore';

const RETURNING = { onboarding_done: true, crash_prompt_done: true, show_startup_tips: false };
const SET_ON_TOP = 'plugin:window|set_always_on_top';

const sent = (cmd: string) => bridge.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
const pinButton = () => screen.getByRole('button', { name: 'Pin window' });

async function start(settings: Record<string, unknown>) {
  bridge.handlers.get_settings = () => ({ ...RETURNING, ...settings });
  render(<App />);
  await waitFor(() => expect(appStore.getState().settingsLoaded).toBe(true));
  await act(async () => {});
}

window.matchMedia = (query: string) =>
  ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList;

beforeEach(() => {
  bridge.calls = [];
  bridge.handlers = { list_notes: () => [], list_folders: () => [] };
  appStore.setState(initialFields());
});
afterEach(cleanup);

describe('at start', () => {
  it.each([
    ['a pinned window is put on top', { always_on_top: true }, [{ alwaysOnTop: true }]],
    ['an unpinned window is left alone', { always_on_top: false }, []],
    ['no setting is no pin', {}, []],
  ])('%s', async (_name, settings, expected) => {
    await start(settings);
    expect(sent(SET_ON_TOP)).toEqual(expected);
  });
});

describe('the button', () => {
  it('stores the opposite, then sets the window to match, and lights up while on', async () => {
    await start({ always_on_top: false });
    fireEvent.click(pinButton());
    await waitFor(() => expect(sent(SET_ON_TOP)).toEqual([{ alwaysOnTop: true }]));
    expect(sent('set_setting')).toEqual([{ key: 'always_on_top', value: true }]);
    expect(bridge.calls.findIndex((call) => call.cmd === 'set_setting')).toBeLessThan(
      bridge.calls.findIndex((call) => call.cmd === SET_ON_TOP),
    );
    expect(pinButton().getAttribute('aria-pressed')).toBe('true');

    fireEvent.click(pinButton());
    await waitFor(() => expect(sent(SET_ON_TOP)).toEqual([{ alwaysOnTop: true }, { alwaysOnTop: false }]));
    expect(pinButton().getAttribute('aria-pressed')).toBe('false');
  });

  it('a refused write leaves the window as stored, with the core’s text in a toast', async () => {
    await start({ always_on_top: false });
    bridge.handlers.set_setting = () => Promise.reject('database error: disk full');
    fireEvent.click(pinButton());
    await waitFor(() => expect(sent(SET_ON_TOP)).toEqual([{ alwaysOnTop: false }]));
    expect(pinButton().getAttribute('aria-pressed')).toBe('false');
    expect(appStore.getState().toast).toBe('database error: disk full');
  });

  it('a window service that refuses is ignored: the setting stays stored, no toast', async () => {
    await start({ always_on_top: false });
    bridge.handlers[SET_ON_TOP] = () => Promise.reject('this needs the desktop window');
    fireEvent.click(pinButton());
    await waitFor(() => expect(sent(SET_ON_TOP)).toHaveLength(1));
    await act(async () => {});
    expect(pinButton().getAttribute('aria-pressed')).toBe('true');
    expect(appStore.getState().settings.always_on_top).toBe(true);
    expect(appStore.getState().toast).toBeNull();
  });
});
