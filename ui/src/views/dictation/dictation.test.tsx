// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../bridge/standIn').then((m) => m.standInBridge));

import { standIn as bridge } from '../../bridge/standIn';
import { DictationPill, PILL_CLOSE_MS, pillTarget } from '../DictationPill';
import { dictation } from '../../store/dictation';
import { DictationButton } from './DictationButton';
import { RecordingPlayer } from './RecordingPlayer';
import { durationText, elapsedText, litBars } from './format';

afterEach(cleanup);

describe('dictation texts', () => {
  it.each([
    [0, 0], [0.0104, 0], [0.0105, 1], [0.125, 6], [0.2396, 12], [0.9, 12], [-1, 0],
  ])('level %s lights %s bars', (level, bars) => expect(litBars(level)).toBe(bars));

  it.each([
    [null, 0, '00:00'], [1000, 8999, '00:07'], [0, 3665_000, '61:05'],
  ])('elapsed from %s at %s is %s', (startedAt, now, text) => expect(elapsedText(startedAt, now)).toBe(text));

  it.each([
    [7400, '0:07'], [7500, '0:08'], [750_000, '12:30'], [59_600, '1:00'],
  ])('a recording of %s ms lasts %s', (ms, text) => expect(durationText(ms)).toBe(text));
});

describe('recording player', () => {
  it('plays the WAV bytes and releases its object URL when it closes', async () => {
    const created: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      created.push(blob);
      return `blob:play-${created.length}`;
    });
    URL.revokeObjectURL = vi.fn();
    bridge.handlers.read_recording_bytes = () => [82, 73, 70, 70];
    const recording = { id: 'r1', note_id: 'n1', path: 'a.wav', duration_ms: 1000, model_used: null, created_at: 0 };
    const { container, unmount } = render(<RecordingPlayer recording={recording} />);
    fireEvent.click(screen.getByRole('button', { name: '▶ Play' }));
    await waitFor(() => expect(container.querySelector('audio')?.getAttribute('src')).toBe('blob:play-1'));
    expect(created[0].type).toBe('audio/wav');
    expect(created[0].size).toBe(4);
    unmount();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:play-1');
  });
});

describe('dictation window', () => {
  const emit = (event: string, payload: unknown) => act(() => bridge.listeners[event]?.forEach((h) => h(payload)));

  it.each([
    ['?pill=1&app=Firefox', 'Firefox'], ['?pill=1&app=', 'the focused app'], ['?pill=1', 'the focused app'],
  ])('the target of %s is %s', (search, target) => expect(pillTarget(search)).toBe(target));

  it.each([
    [undefined, 'Inserted into the focused app'],
    [{ kind: 'clipboard' }, 'Copied — press Ctrl+V in the focused app'],
    [{ kind: 'failed' }, 'Couldn’t insert — saved to Inbox'],
  ])('a system take delivered with %o shows %s and closes the window', async (outcome, text) => {
    vi.useFakeTimers();
    try {
      const closes = vi.fn();
      bridge.handlers['plugin:window|close'] = closes;
      bridge.handlers['plugin:window|label'] = () => 'dictation-pill';
      render(<DictationPill />);
      emit('dictation:done', { mode: 'note', noteId: 'n1', text: 'x' });
      screen.getByText(/Recording/);
      emit('dictation:state', { state: 'transcribing', mode: 'system' });
      screen.getByText('Transcribing…');
      emit('dictation:done', { mode: 'system', text: 'x', outcome });
      expect(screen.getByRole('status').textContent).toContain(text);
      await act(async () => vi.advanceTimersByTime(PILL_CLOSE_MS));
      await vi.waitFor(() => expect(closes).toHaveBeenCalledOnce(), { timeout: 10_000 });
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['the dictation window', 'dictation-pill', 1],
    ['a browser tab holding the main window\'s token', 'main', 0],
  ])('after a delivery, the view opened as %s closes its window %s time(s)', async (_case, label, closings) => {
    vi.useFakeTimers();
    try {
      const closes = vi.fn();
      const asked = vi.fn(() => label);
      bridge.handlers['plugin:window|close'] = closes;
      bridge.handlers['plugin:window|label'] = asked;
      render(<DictationPill />);
      emit('dictation:done', { mode: 'system', text: 'x', outcome: { kind: 'injected' } });
      await act(async () => vi.advanceTimersByTime(PILL_CLOSE_MS));
      await vi.waitFor(() => expect(asked).toHaveBeenCalledOnce(), { timeout: 10_000 });
      await act(async () => {});
      expect(closes).toHaveBeenCalledTimes(closings);
    } finally {
      vi.useRealTimers();
    }
  });

  it('kept open for the next take, shows that take afresh with its target and does not close on the last take\'s timer', async () => {
    vi.useFakeTimers();
    const address = window.location.href;
    try {
      const closes = vi.fn();
      bridge.handlers['plugin:window|close'] = closes;
      bridge.handlers['plugin:window|label'] = () => 'dictation-pill';
      window.history.replaceState(null, '', '?pill=1&app=Firefox');
      render(<DictationPill />);
      emit('dictation:state', { state: 'transcribing', mode: 'system' });
      emit('dictation:done', { mode: 'system', text: 'x', outcome: { kind: 'clipboard' } });
      screen.getByText(/Copied — press Ctrl\+V in Firefox/);

      // The next take into another application, before the window closed.
      await act(async () => vi.advanceTimersByTime(PILL_CLOSE_MS / 2));
      emit('dictation:state', { state: 'recording', mode: 'system' });
      act(() => {
        window.history.replaceState(null, '', '?pill=1&app=Text%20Editor');
        window.dispatchEvent(new PopStateEvent('popstate'));
      });
      expect(screen.getByRole('status').textContent).toBe(' Recording → Text Editor');
      await act(async () => vi.advanceTimersByTime(PILL_CLOSE_MS));
      expect(closes).not.toHaveBeenCalled();

      // A take into a note leaves it as it is.
      emit('dictation:state', { state: 'transcribing', mode: 'system' });
      emit('dictation:state', { state: 'recording', mode: 'note', note_id: 'n1' });
      screen.getByText('Transcribing…');
    } finally {
      window.history.replaceState(null, '', address);
      vi.useRealTimers();
    }
  });
});

describe('floating dictation button', () => {
  afterEach(() => act(() => dictation.store.setState({ phase: 'idle' })));

  it.each([
    ['idle', 'Dictate into this note (Ctrl+Shift+D)', false, false],
    ['recording', 'Stop dictation (Ctrl+Shift+D)', true, false],
    ['transcribing', 'Dictate into this note (Ctrl+Shift+D)', false, true],
  ] as const)('while %s it reads %j, red: %s, disabled: %s', (phase, title, red, disabled) => {
    act(() => dictation.store.setState({ phase }));
    render(<DictationButton />);
    const button = screen.getByRole('button') as HTMLButtonElement;
    expect(button.title).toBe(title);
    expect(button.classList.contains('recording')).toBe(red);
    expect(button.disabled).toBe(disabled);
  });

  it('follows the phase as the core reports it', () => {
    render(<DictationButton />);
    act(() => dictation.handlers['dictation:state']?.({ state: 'recording', mode: 'note', note_id: 'n1' }));
    expect(screen.getByRole('button').title).toBe('Stop dictation (Ctrl+Shift+D)');
    act(() => dictation.handlers['dictation:state']?.({ state: 'transcribing' }));
    expect((screen.getByRole('button') as HTMLButtonElement).disabled).toBe(true);
  });
});
