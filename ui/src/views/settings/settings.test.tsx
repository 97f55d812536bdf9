// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../bridge/standIn').then((m) => m.standInBridge));

import { type Handler, standIn as bridge } from '../../bridge/standIn';
import { appStore } from '../../store';
import { initialFields } from '../../store/appStore';
import { PathDialog } from '../actions/PathDialog';
import { ConfirmDialog } from '../main/ConfirmDialog';
import { installModalKeyboard } from '../main/modalKeyboard';
import { ModelManager, SETTLE_MS } from '../models/ModelManager';
import { percentOf, progressCaption } from '../models/progress';
import { SettingsDialog } from './SettingsDialog';
import { CrashReportPrompt, DiagnosticsSection } from './PrivacySection';
import { diagnosticsSummary, exportedText } from './diagnostics';
import { hotkeyOf, hotkeyRefusal } from './hotkey';

function answer(handlers: Record<string, Handler>) {
  Object.assign(bridge.handlers, handlers);
}
const commands = () => bridge.calls.map((call) => call.cmd);
const argsOf = (cmd: string) => bridge.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
const emit = (event: string, payload: unknown) => act(() => bridge.listeners[event]?.forEach((h) => h(payload)));
const toast = () => appStore.getState().toast;

beforeEach(() => {
  bridge.handlers = { list_system_fonts: () => ['Inter', 'Noto Serif'], list_audio_devices: () => [], list_models: () => [] };
  bridge.calls = [];
  bridge.listeners = {};
  appStore.setState(initialFields());
});
afterEach(cleanup);

function openAt(section: string | null, onClose = () => {}) {
  return render(<SettingsDialog initialSection={section} onClose={onClose} />);
}

describe('settings dialog frame', () => {
  it('opens at the requested section, focused, and Escape or Done closes it', async () => {
    const onClose = vi.fn();
    openAt('dictation', onClose);
    expect(screen.getByRole('heading', { name: 'Dictation' })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole('dialog', { name: 'Settings' }));
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('Tab on the last control goes to the first; Shift+Tab on the first to the last', () => {
    // The window installs this hold for every modal dialog.
    onTestFinished(installModalKeyboard());
    openAt('about');
    const dialog = screen.getByRole('dialog', { name: 'Settings' });
    const focusable = dialog.querySelectorAll<HTMLElement>('button:not([disabled]), input, select');
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    last.focus();
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
  });
});

describe('Escape over settings closes the dialog on top only', () => {
  // As in the window: the question and the in-page path dialog render after Settings.
  function WithDialogs({ section, onClose }: { section: string; onClose: () => void }) {
    return (
      <>
        <SettingsDialog initialSection={section} onClose={onClose} />
        <ConfirmDialog />
        <PathDialog />
      </>
    );
  }
  const noWindow = () => Promise.reject('this needs the desktop window — start Vantiro without --headless');

  it.each([
    ['general', 'Change notes folder', 'Choose notes folder', 'set_notes_dir'],
    ['models', 'Add custom model…', 'Choose a whisper.cpp model file', 'add_custom_model'],
    ['diagnostics', 'Export…', 'Export logs', 'export_logs'],
  ])('in %s, %s asks in the page; Escape cancels only that', async (section, button, title, command) => {
    answer({ 'plugin:dialog|open': noWindow, 'plugin:dialog|save': noWindow, get_notes_dir: () => '/home/u/Documents/Vantiro' });
    const onClose = vi.fn();
    render(<WithDialogs section={section} onClose={onClose} />);
    fireEvent.click(await screen.findByRole('button', { name: button }));
    const pathDialog = await screen.findByRole('dialog', { name: title });
    fireEvent.keyDown(within(pathDialog).getByLabelText('File path'), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: title })).toBeNull());
    expect(onClose).not.toHaveBeenCalled();
    expect(commands()).not.toContain(command);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a question asked over settings takes Escape first, also after settings re-rendered', () => {
    const first = vi.fn();
    const { rerender } = render(<WithDialogs section="general" onClose={first} />);
    const onConfirm = vi.fn();
    act(() => appStore.getState().askConfirm({ message: 'Delete the model?', confirmLabel: 'Delete', onConfirm }));
    // A new callback must not lift Settings over the question opened after it.
    const second = vi.fn();
    rerender(<WithDialogs section="general" onClose={second} />);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(appStore.getState().confirm).toBeNull();
    expect(onConfirm).not.toHaveBeenCalled();
    expect(second).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(second).toHaveBeenCalledTimes(1);
    expect(first).not.toHaveBeenCalled();
  });
});

describe('settings write paths', () => {
  it.each([
    ['Theme', 'general', 'Dark', 'theme', 'dark'],
    ['Editor font', 'general', 'Noto Serif', 'editor_font', 'Noto Serif'],
    ['Editor font', 'general', 'System default (sans)', 'editor_font', null],
    ['Stop on silence', 'dictation', 'Never (stop manually)', 'vad_silence_ms', 0],
    ['Push-to-talk inserts into', 'dictation', 'Inbox note', 'ptt_target', 'inbox'],
  ])('%s in %s: choosing %j stores %j = %j', async (label, section, option, key, value) => {
    appStore.setState({ settings: { editor_font: 'serif' } });
    openAt(section);
    const select = (await screen.findByRole('combobox', { name: label })) as HTMLSelectElement;
    await waitFor(() => expect(Array.from(select.options).map((o) => o.text)).toContain(option));
    const index = Array.from(select.options).findIndex((o) => o.text === option);
    fireEvent.change(select, { target: { value: String(index) } });
    await waitFor(() => expect(argsOf('set_setting')).toEqual([{ key, value }]));
    expect(appStore.getState().settings[key]).toEqual(value);
  });

  it('a refused write returns the control to the stored value', async () => {
    answer({ set_setting: () => Promise.reject('settings are read-only') });
    appStore.setState({ settings: { theme: 'light' } });
    openAt('general');
    const select = screen.getByRole('combobox', { name: 'Theme' }) as HTMLSelectElement;
    fireEvent.change(select, { target: { value: '2' } });
    await waitFor(() => expect(toast()).toBe('settings are read-only'));
    expect(select.options[select.selectedIndex].text).toBe('Light');
  });

  it('with no installed fonts the editor font is a text field, stored trimmed, or null when emptied', async () => {
    answer({ list_system_fonts: () => [] });
    openAt('general');
    const field = await screen.findByPlaceholderText('Font family name');
    fireEvent.change(field, { target: { value: '  Fira Sans  ' } });
    fireEvent.blur(field);
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.blur(field);
    await waitFor(() => expect(argsOf('set_setting').map((a) => a.value)).toEqual(['Fira Sans', null]));
  });

  it('a cancelled notes-folder dialog calls no command; a chosen folder is set and reported', async () => {
    let dialogAnswer: string | null = null;
    answer({ 'plugin:dialog|open': () => dialogAnswer, set_notes_dir: () => 12, get_notes_dir: () => '/home/u/Notes' });
    openAt('general');
    const change = screen.getByRole('button', { name: 'Change notes folder' });
    fireEvent.click(change);
    await waitFor(() => expect(commands()).toContain('plugin:dialog|open'));
    expect(commands()).not.toContain('set_notes_dir');
    dialogAnswer = '/home/u/Sync';
    fireEvent.click(change);
    await waitFor(() => expect(toast()).toBe('Notes folder changed — 12 notes mirrored to /home/u/Sync'));
    expect(argsOf('plugin:dialog|open')[1]).toMatchObject({ directory: true, title: 'Choose notes folder' });
  });

  it('the API key is stored trimmed and never shown in a toast', async () => {
    answer({ set_setting: () => Promise.reject('keyring locked') });
    openAt('ai');
    fireEvent.change(screen.getByLabelText('Anthropic API key'), { target: { value: ' sk-ant-secret ' } });
    await waitFor(() => expect(toast()).toBe('keyring locked'));
    expect(argsOf('set_setting')).toEqual([{ key: 'anthropic_api_key', value: 'sk-ant-secret' }]);
  });
});

describe('push-to-talk hotkey', () => {
  it.each([
    [{ key: 'F9', ctrlKey: true, shiftKey: true, altKey: false, metaKey: false }, 'ctrl+shift+f9'],
    [{ key: ' ', ctrlKey: true, shiftKey: false, altKey: true, metaKey: true }, 'ctrl+alt+super+space'],
    [{ key: 'Escape', ctrlKey: false, shiftKey: false, altKey: false, metaKey: false }, 'escape'],
    [{ key: 'Shift', ctrlKey: false, shiftKey: true, altKey: false, metaKey: false }, null],
  ])('%o gives %s', (press, text) => expect(hotkeyOf(press)).toBe(text));

  it('an accepted combination is stored, clears the banner and says so; Escape does not close while capturing', async () => {
    appStore.setState({ hotkeyError: 'grab failed' });
    const onClose = vi.fn();
    openAt('dictation', onClose);
    const field = screen.getByLabelText('Push-to-talk hotkey') as HTMLInputElement;
    fireEvent.focus(field);
    expect(field.value).toBe('Press keys…');
    fireEvent.keyDown(field, { key: 'Shift', shiftKey: true });
    expect(commands()).not.toContain('set_ptt_hotkey');
    fireEvent.keyDown(field, { key: 'F9', ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(toast()).toBe('Push-to-talk registered: hold ctrl+shift+f9'));
    expect(argsOf('set_ptt_hotkey')).toEqual([{ hotkey: 'ctrl+shift+f9', enabled: true }]);
    expect(appStore.getState().settings).toMatchObject({ ptt_hotkey: 'ctrl+shift+f9', ptt_enabled: true });
    expect(appStore.getState().hotkeyError).toBeNull();
    fireEvent.focus(field);
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  const press = (key: string, modifiers: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) => ({
    key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...modifiers,
  });

  // Everything but F1–F24 needs Ctrl, Alt or Super: the hotkey is taken from every app.
  it.each([
    [press('a'), true],
    [press('A', { shiftKey: true }), true],
    [press(' '), true],
    [press('7'), true],
    [press('Enter'), true],
    [press('Enter', { shiftKey: true }), true],
    [press('Escape'), true],
    [press('Backspace'), true],
    [press('Delete'), true],
    [press('ArrowUp'), true],
    [press('Pause'), true],
    [press('a', { ctrlKey: true }), false],
    [press('a', { altKey: true, shiftKey: true }), false],
    [press(' ', { metaKey: true }), false],
    [press('Enter', { ctrlKey: true }), false],
    [press('Escape', { altKey: true }), false],
    [press('F1'), false],
    [press('F9'), false],
    [press('F24'), false],
    [press('F9', { shiftKey: true }), false],
  ])('%o is refused: %s', (keys, refused) => {
    const combination = hotkeyOf(keys) ?? '';
    expect(hotkeyRefusal(keys, combination) !== null).toBe(refused);
  });

  it.each([
    ['a', {}, 'a'],
    ['Enter', {}, 'enter'],
    ['Backspace', { shiftKey: true }, 'shift+backspace'],
    ['ArrowLeft', {}, 'arrowleft'],
    ['Escape', {}, 'escape'],
  ])('%s alone is refused with a reason, capturing goes on and the dialog stays', async (key, modifiers, combination) => {
    const onClose = vi.fn();
    openAt('dictation', onClose);
    const field = screen.getByLabelText('Push-to-talk hotkey') as HTMLInputElement;
    fireEvent.focus(field);
    fireEvent.keyDown(field, { key, ...modifiers });
    expect(screen.getByRole('alert').textContent).toBe(
      `“${combination}” would be taken from every app while it is the push-to-talk hotkey — hold Ctrl, Alt or Super with it (F1–F24 may stand alone)`,
    );
    expect(field.value).toBe('Press keys…');
    expect(commands()).not.toContain('set_ptt_hotkey');
    expect(onClose).not.toHaveBeenCalled();
  });

  it('Escape with a modifier is a hotkey and still leaves the dialog open', async () => {
    const onClose = vi.fn();
    openAt('dictation', onClose);
    const field = screen.getByLabelText('Push-to-talk hotkey') as HTMLInputElement;
    fireEvent.focus(field);
    fireEvent.keyDown(field, { key: 'Escape', ctrlKey: true, altKey: true });
    await waitFor(() => expect(toast()).toBe('Push-to-talk registered: hold ctrl+alt+escape'));
    expect(argsOf('set_ptt_hotkey')).toEqual([{ hotkey: 'ctrl+alt+escape', enabled: true }]);
    expect(onClose).not.toHaveBeenCalled();
    // Capturing has ended with the combination: the next Escape closes.
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a refused key leaves capturing on; Tab is never captured', async () => {
    openAt('dictation');
    const field = screen.getByLabelText('Push-to-talk hotkey') as HTMLInputElement;
    fireEvent.focus(field);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByRole('alert')).toBeTruthy();
    // A default left alone is what lets the browser move the focus on.
    expect(fireEvent.keyDown(field, { key: 'Tab' })).toBe(true);
    expect(fireEvent.keyDown(field, { key: 'Tab', shiftKey: true })).toBe(true);
    expect(commands()).not.toContain('set_ptt_hotkey');
    fireEvent.keyDown(field, { key: 'F8', altKey: true });
    await waitFor(() => expect(argsOf('set_ptt_hotkey')).toEqual([{ hotkey: 'alt+f8', enabled: true }]));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a refused combination shows the core text and stores nothing', async () => {
    answer({ set_ptt_hotkey: () => Promise.reject('unknown key "!"') });
    appStore.setState({ settings: { ptt_hotkey: 'ctrl+shift+space' } });
    openAt('dictation');
    const field = screen.getByLabelText('Push-to-talk hotkey') as HTMLInputElement;
    fireEvent.focus(field);
    fireEvent.keyDown(field, { key: '!', ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(toast()).toBe('unknown key "!"'));
    expect(commands()).not.toContain('set_setting');
    expect(field.value).toBe('ctrl+shift+space');
  });
});

describe('privacy, diagnostics and the crash question', () => {
  it('shows both no-endpoint hints and keeps a switch off when the core refuses it', async () => {
    answer({
      crash_reporting_status: () => ({ enabled: false, supported: false }),
      analytics_status: () => Promise.reject('no such command'),
      set_crash_reporting: () => Promise.reject('cannot store the choice'),
    });
    openAt('privacy');
    await screen.findByText('(This build has no crash-reporting endpoint configured, so nothing can be sent either way.)');
    await screen.findByText('(This build has no analytics endpoint configured, so nothing can be sent either way.)');
    const box = screen.getByRole('checkbox', { name: 'Crash reports' }) as HTMLInputElement;
    fireEvent.click(box);
    await waitFor(() => expect(toast()).toBe('cannot store the choice'));
    expect(box.checked).toBe(false);
    expect(commands()).not.toContain('set_setting');
  });

  it('builds the summary text and the export count', () => {
    const checks = [
      { id: 'mic', label: 'Microphone', status: 'pass' as const, detail: '1 input device' },
      { id: 'model', label: 'Speech model', status: 'fail' as const, detail: 'no model downloaded' },
    ];
    expect(diagnosticsSummary(checks)).toBe(
      'Vantiro diagnostics\n[PASS] Microphone: 1 input device\n[FAIL] Speech model: no model downloaded',
    );
    expect(diagnosticsSummary([])).toBe('Vantiro diagnostics');
    expect([0, 1, 2].map(exportedText)).toEqual(['Exported 0 log files', 'Exported 1 log file', 'Exported 2 log files']);
  });

  it('runs the self-check, copies its summary and exports to the chosen path', async () => {
    answer({
      run_diagnostics: () => [{ id: 'disk', label: 'Disk space', status: 'warn', detail: '900 MB free' }],
      'plugin:dialog|save': () => '/tmp/out.zip',
      export_logs: () => 3,
    });
    render(<DiagnosticsSection />);
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await screen.findByText('Disk space');
    fireEvent.click(screen.getByRole('button', { name: 'Copy summary' }));
    await waitFor(() => expect(toast()).toBe('Diagnostics summary copied'));
    expect(argsOf('plugin:clipboard|write_text')).toEqual([{ text: 'Vantiro diagnostics\n[WARN] Disk space: 900 MB free' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Export…' }));
    await waitFor(() => expect(toast()).toBe('Exported 3 log files'));
    expect(argsOf('plugin:dialog|save')[0]).toMatchObject({ title: 'Export logs', defaultPath: 'vantiro-logs.zip' });
    expect(argsOf('export_logs')).toEqual([{ dest: '/tmp/out.zip' }]);
  });

  it.each([
    ['Not now', ['set_setting'], { crash_prompt_done: true }],
    ['Enable crash reports', ['set_setting', 'set_crash_reporting', 'set_setting'], { crash_prompt_done: true, crash_reporting_enabled: true }],
  ])('the crash question answered with %s', async (button, cmds, settings) => {
    render(<CrashReportPrompt />);
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(commands()).toEqual(cmds));
    expect(appStore.getState().settings).toEqual(settings);
  });
});

describe('model manager', () => {
  const model = (id: string, extra: Record<string, unknown> = {}) => ({
    id, label: `Label ${id}`, size_mb: 75, downloaded: false, active: false, ...extra,
  });

  it.each([
    [{ downloaded: 0, total: 0, status: 'downloading' }, '0 MB / ? (0%)', 0],
    [{ downloaded: 12582912, total: 0, status: 'downloading' }, '12 MB / ? (0%)', 0],
    [{ downloaded: 2097152 * 3, total: 2097152 * 2, status: 'downloading' }, '6 MB / 4 MB (100%)', 100],
    [{ downloaded: 1, total: 2, status: 'downloading' }, '0 MB / 0 MB (50%)', 50],
    [{ downloaded: 5, total: 5, status: 'verifying' }, 'Verifying checksum…', 100],
  ])('progress %o reads %s', (entry, caption, percent) => {
    const progress = { model_id: 'base', ...entry };
    expect(progressCaption(progress)).toBe(caption);
    expect(percentOf(progress)).toBe(percent);
  });

  it('a cancelled download offers no second download and returns to Download after the final event', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const download = { reject: (_: unknown) => {} };
      answer({
        list_models: () => [model('base.en')],
        download_model: () => new Promise((_, reject) => (download.reject = reject)),
      });
      render(<ModelManager />);
      fireEvent.click(await screen.findByRole('button', { name: 'Download' }));
      expect(screen.queryByRole('button', { name: 'Download' })).toBeNull();
      emit('model:download-progress', { model_id: 'base.en', downloaded: 1048576, total: 4194304, status: 'downloading' });
      screen.getByText('1 MB / 4 MB (25%)');
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
      expect(argsOf('cancel_download')).toEqual([{ modelId: 'base.en' }]);
      emit('model:download-progress', { model_id: 'base.en', downloaded: 1048576, total: 4194304, status: 'error' });
      await act(async () => download.reject('download cancelled'));
      expect(toast()).toBe('Download failed: download cancelled');
      await act(async () => vi.advanceTimersByTime(SETTLE_MS));
      await screen.findByRole('button', { name: 'Download' });
      expect(argsOf('download_model')).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a download refused before any progress still returns its row to Download', async () => {
    answer({ list_models: () => [model('tiny')], download_model: () => Promise.reject('network is unreachable') });
    render(<ModelManager />);
    fireEvent.click(await screen.findByRole('button', { name: 'Download' }));
    await waitFor(() => expect(toast()).toBe('Download failed: network is unreachable'));
    await screen.findByRole('button', { name: 'Download' });
  });

  it('the first download becomes active; a custom model shows its file name and is not activated', async () => {
    answer({
      list_models: () => [model('tiny'), model('custom:my-model.bin', { downloaded: true, label: 'Custom model — added from a local file' })],
      'plugin:dialog|open': () => '/home/u/my-model.bin',
      add_custom_model: () => ({}),
    });
    render(<ModelManager />);
    await screen.findByText('my-model.bin');
    fireEvent.click(screen.getByRole('button', { name: 'Download' }));
    await waitFor(() => expect(argsOf('set_active_model')).toEqual([{ modelId: 'tiny' }]));
    expect(appStore.getState().settings.active_model).toBe('tiny');
    fireEvent.click(screen.getByRole('button', { name: 'Add custom model…' }));
    await waitFor(() => expect(toast()).toBe('Custom model added'));
    expect(argsOf('add_custom_model')).toEqual([{ path: '/home/u/my-model.bin' }]);
    expect(argsOf('set_active_model')).toHaveLength(1);
  });
});
