// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../bridge/standIn').then((m) => m.standInBridge));

import { standIn as bridge } from '../../bridge/standIn';
import { appStore } from '../../store';
import { initialFields } from '../../store/appStore';
import { OnboardingScreen } from './OnboardingScreen';
import { StartupTip, TipsDialog } from './TipsDialog';
import { TIPS, TIP_DELAY_MS, TIP_INDEX_KEY, tipDueAtStart, tipIndexFrom } from './tips';

const settingWrites = () => bridge.calls.filter((call) => call.cmd === 'set_setting').map((call) => call.args);

beforeEach(() => {
  bridge.handlers = {
    list_models: () => [{ id: 'base.en', label: 'Base (English)', size_mb: 142, downloaded: false, active: false }],
  };
  bridge.calls = [];
  localStorage.clear();
  appStore.setState(initialFields());
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('which tip a start shows', () => {
  it.each([
    [null, 0],
    ['', 0],
    ['3', 3],
    ['-3', 3],
    ['12', 2],
    ['7.9', 7],
    ['abc', 0],
    ['Infinity', 0],
  ])('the stored text %j shows tip index %i', (stored, index) => {
    expect(tipIndexFrom(stored)).toBe(index);
  });

  it.each([
    [{ onboarding_done: true, crash_prompt_done: true }, true],
    [{ onboarding_done: true, crash_prompt_done: true, show_startup_tips: true }, true],
    [{ onboarding_done: true, crash_prompt_done: true, show_startup_tips: false }, false],
    [{ onboarding_done: true }, false],
    [{ crash_prompt_done: true }, false],
    [{}, false],
  ])('settings %j call for a tip: %s', (settings, due) => {
    expect(tipDueAtStart(settings)).toBe(due);
  });

  it('the last tip names the product', () => {
    expect(TIPS).toHaveLength(10);
    expect(TIPS[9]).toBe(
      'Every note is mirrored as a plain markdown file on disk, always — your notes are never locked into Vantiro.',
    );
  });
});

describe('the tip dialog', () => {
  it('starts at the stored index; "Next tip" moves on and remembers at once', () => {
    localStorage.setItem(TIP_INDEX_KEY, '-3');
    render(<TipsDialog onClose={() => {}} />);
    expect(screen.getByText('Tip 4 of 10')).toBeTruthy();
    expect(screen.getByText(TIPS[3])).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Got it' }));
    fireEvent.click(screen.getByRole('button', { name: 'Next tip' }));
    expect(screen.getByText('Tip 5 of 10')).toBeTruthy();
    expect(localStorage.getItem(TIP_INDEX_KEY)).toBe('4');
  });

  it.each([
    ['Got it', () => fireEvent.click(screen.getByRole('button', { name: 'Got it' }))],
    ['Escape', () => fireEvent.keyDown(document.body, { key: 'Escape' })],
    ['the backdrop', () => fireEvent.mouseDown(document.querySelector('.tips-backdrop')!)],
  ])('%s closes it and stores the index after the one shown', (_, leave) => {
    localStorage.setItem(TIP_INDEX_KEY, '9');
    const onClose = vi.fn();
    render(<TipsDialog onClose={onClose} />);
    leave();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(TIP_INDEX_KEY)).toBe('0');
  });

  it('a press inside the panel does not close it', () => {
    const onClose = vi.fn();
    render(<TipsDialog onClose={onClose} />);
    fireEvent.mouseDown(screen.getByText(TIPS[0]));
    expect(onClose).not.toHaveBeenCalled();
  });

  it('"Don\'t show tips at startup" stores the opposite of its state', async () => {
    render(<TipsDialog onClose={() => {}} />);
    const box = screen.getByRole('checkbox', { name: "Don't show tips at startup" }) as HTMLInputElement;
    expect(box.checked).toBe(false);
    await act(async () => fireEvent.click(box));
    expect(box.checked).toBe(true);
    await act(async () => fireEvent.click(box));
    expect(settingWrites()).toEqual([
      { key: 'show_startup_tips', value: false },
      { key: 'show_startup_tips', value: true },
    ]);
  });
});

describe('when the tip appears', () => {
  const loadSettings = (settings: Record<string, unknown>) =>
    act(() => appStore.setState({ settings, settingsLoaded: true }));

  it('shows a moment after the settings load, on a start that calls for it', () => {
    vi.useFakeTimers();
    render(<StartupTip />);
    loadSettings({ onboarding_done: true, crash_prompt_done: true });
    act(() => vi.advanceTimersByTime(TIP_DELAY_MS - 1));
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('dialog', { name: 'Did you know?' })).toBeTruthy();
  });

  it('not over a dialog the user opened before it was due', () => {
    vi.useFakeTimers();
    render(
      <>
        <div role="dialog" aria-label="Settings" />
        <StartupTip />
      </>,
    );
    loadSettings({ onboarding_done: true, crash_prompt_done: true });
    act(() => vi.advanceTimersByTime(TIP_DELAY_MS * 10));
    expect(screen.queryByRole('dialog', { name: 'Did you know?' })).toBeNull();
  });

  it('not on the start where the welcome screen or the crash question was answered', () => {
    vi.useFakeTimers();
    render(<StartupTip />);
    loadSettings({ onboarding_done: true });
    act(() => appStore.setState({ settings: { onboarding_done: true, crash_prompt_done: true } }));
    act(() => vi.advanceTimersByTime(TIP_DELAY_MS * 10));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the welcome screen', () => {
  it('hosts the model manager and its texts', async () => {
    render(<OnboardingScreen />);
    expect(screen.getByRole('heading', { name: 'Welcome to Vantiro' })).toBeTruthy();
    expect(document.querySelector('.onboarding-text')?.textContent).toBe(
      'Vantiro types what you say — fully offline. To enable dictation, download a speech-recognition model. ' +
        'Everything runs on your computer; no audio ever leaves your machine.',
    );
    expect(await screen.findByText('Base (English)')).toBeTruthy();
    expect(document.querySelector('.onboarding-hint')?.textContent).toBe(
      'Tip: base.en is the sweet spot for most computers. You can switch or delete models later in Settings.',
    );
  });

  it.each(['Skip for now', 'Start taking notes'])('"%s" stores that it has been seen', async (button) => {
    render(<OnboardingScreen />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: button })));
    expect(settingWrites()).toEqual([{ key: 'onboarding_done', value: true }]);
    expect(appStore.getState().settings.onboarding_done).toBe(true);
  });
});
