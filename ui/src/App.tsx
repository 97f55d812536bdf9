// The main window: loads the store, reports the page ready once the first data
// is painted, lays out sidebar, tabs, editor and status bar, owns the
// window-wide shortcuts (which stay still while a modal dialog covers the
// window) and applies the look settings to the document.
import { useCallback, useEffect, useState } from 'react';
import { api, shell } from './api';
import { registerNativeEvents } from './api/nativeEvents';
import { invoke, listen } from './bridge';
import { NoteEditor } from './editor/NoteEditor';
import { installSaveFlush } from './editor/saveFlush';
import { appStore, useApp } from './store';
import { dictation, toggleDictation } from './store/dictation';
import { reportReadyAfter } from './startup';
import { followTheme } from './theme';
import { ConfirmDialog } from './views/main/ConfirmDialog';
import { HotkeyBanner } from './views/main/HotkeyBanner';
import { pinAtStart } from './views/main/pin';
import { installModalKeyboard, modalOpen } from './views/main/modalKeyboard';
import { StatusBar } from './views/main/StatusBar';
import { reportCursor } from './store/cursor';
import { TabBar } from './views/main/TabBar';
import { Toast } from './views/main/Toast';
import { takeExternalChanges } from './views/main/externalChanges';
import { DEFAULT_ZOOM, editorFontSize, editorFontValue, steppedZoom, windowTitle, zoomOf } from './views/main/look';
import { shortcutFor, type Shortcut } from './views/main/shortcuts';
import { Sidebar } from './views/sidebar/Sidebar';
import { DictationBar } from './views/dictation/DictationBar';
import { DictationButton } from './views/dictation/DictationButton';
import { RecordingsPanel } from './views/dictation/RecordingsPanel';
import { CrashReportPrompt } from './views/settings/PrivacySection';
import { SettingsDialog } from './views/settings/SettingsDialog';
import { AiActionsMenu } from './views/actions/AiActionsMenu';
import { runNoteAction } from './views/actions/NoteActionsMenu';
import { PathDialog } from './views/actions/PathDialog';
import { printNote } from './views/actions/noteActions';
import { RelatedPanel } from './views/related/RelatedPanel';
import { QuickSwitcher } from './views/switcher/QuickSwitcher';
import { FindReplaceBar } from './views/find/FindReplaceBar';
import { OnboardingScreen } from './views/welcome/OnboardingScreen';
import { StartupTip } from './views/welcome/TipsDialog';


export function App() {
  const activeTabId = useApp((state) => state.activeTabId);
  const activeOpen = useApp((state) => (state.activeTabId ? state.activeTabId in state.openNotes : false));
  const activeTitle = useApp((state) => state.tabs.find((tab) => tab.id === state.activeTabId)?.title);
  const theme = useApp((state) => state.settings.theme);
  const zoom = zoomOf(useApp((state) => state.settings.zoom));
  const editorFont = useApp((state) => state.settings.editor_font);
  const settingsLoaded = useApp((state) => state.settingsLoaded);
  const [relatedShown, setRelatedShown] = useState(true);
  // The section the settings dialog shows, or null while it is closed.
  const [settingsSection, setSettingsSection] = useState<string | null>(null);
  const onboardingDue = useApp((state) => state.settingsLoaded && state.settings.onboarding_done !== true);
  const crashPromptDue = useApp(
    (state) => state.settingsLoaded && state.settings.onboarding_done === true && state.settings.crash_prompt_done !== true,
  );
  const [switcherOpen, setSwitcherOpen] = useState(false);
  const [find, setFind] = useState<'find' | 'replace' | null>(null);

  useStartup();
  useEffect(installModalKeyboard, []);

  useEffect(() => {
    api.setActiveNote(activeTabId).catch(() => {});
  }, [activeTabId]);

  useEffect(() => {
    const title = windowTitle(activeTitle);
    document.title = title;
    api.setWindowTitle(title).catch(() => {});
  }, [activeTitle]);

  useEffect(() => followTheme(theme ?? 'system'), [theme]);

  useEffect(() => {
    if (settingsLoaded) pinAtStart(appStore, shell);
  }, [settingsLoaded]);

  useEffect(() => {
    document.documentElement.style.setProperty('--editor-font-size', editorFontSize(zoom));
  }, [zoom]);

  useEffect(() => {
    const style = document.documentElement.style;
    if (typeof editorFont === 'string' && editorFont !== '') style.setProperty('--editor-font', editorFontValue(editorFont));
    else style.removeProperty('--editor-font');
  }, [editorFont]);

  const changeZoom = useCallback((step: number | 'reset') => {
    const current = zoomOf(appStore.getState().settings.zoom);
    void appStore.getState().updateSetting('zoom', step === 'reset' ? DEFAULT_ZOOM : steppedZoom(current, step));
  }, []);

  const openGeneralSettings = useCallback(() => setSettingsSection('general'), []);
  const toggleSwitcher = useCallback(() => setSwitcherOpen((open) => !open), []);
  useShortcuts(changeZoom, openGeneralSettings, toggleSwitcher, setFind, find !== null);

  return (
    <div className="app-window">
      <HotkeyBanner onChangeHotkey={() => setSettingsSection('dictation')} />
      <div className="main-row">
        <Sidebar onOpenSettings={openGeneralSettings} />
        <main className="main-column">
          <TabBar />
          {find && activeTabId && <FindReplaceBar showReplace={find === 'replace'} onClose={() => setFind(null)} />}
          {activeTabId && activeOpen ? (
            <div className="editor-stage">
              <div className="editor-area">
                <NoteEditor key={activeTabId} noteId={activeTabId} onCursor={reportCursor} />
                <div className="floating-actions">
                  <AiActionsMenu noteId={activeTabId} />
                  <DictationButton />
                </div>
              </div>
              <RecordingsPanel noteId={activeTabId} />
            </div>
          ) : (
            <div className="empty-state">
              <div className="empty-state-icon" aria-hidden="true">
                🗒
              </div>
              <p>Open a note from the sidebar, or press Ctrl+N</p>
              <p className="empty-state-hint">Ctrl+K — quick switcher</p>
            </div>
          )}
        </main>
        {activeTabId && activeOpen && relatedShown && <RelatedPanel noteId={activeTabId} />}
      </div>
      <StatusBar
        zoom={zoom}
        onZoom={changeZoom}
        relatedShown={relatedShown}
        onToggleRelated={() => setRelatedShown((shown) => !shown)}
      />
      <DictationBar />
      {settingsSection !== null && (
        <SettingsDialog initialSection={settingsSection} onClose={() => setSettingsSection(null)} />
      )}
      {onboardingDue && <OnboardingScreen />}
      {crashPromptDue && <CrashReportPrompt />}
      <StartupTip />
      <Toast />
      {switcherOpen && <QuickSwitcher onClose={() => setSwitcherOpen(false)} />}
      <ConfirmDialog />
      <PathDialog />
    </div>
  );
}

/** Loads the store, reports the page ready, and follows the core's folder passes. */
function useStartup() {
  useEffect(() => {
    registerNativeEvents({
      listen,
      api,
      store: appStore,
      hotkeyStatus: () => invoke('hotkey_status'),
      dictationHandlers: dictation.handlers,
    });
    const { loadSettings, refreshFolders, refreshNotes } = appStore.getState();
    void reportReadyAfter([loadSettings(), refreshFolders(), refreshNotes()], invoke);
    const stopFlush = installSaveFlush({
      win: window,
      doc: document,
      listen,
      savesSettled: () => appStore.getState().savesSettled(),
      reportFlushed: () => invoke('plugin:window|flushed'),
    });
    const stopExternal = listen('external-notes-changed', () => void takeExternalChanges(appStore, api));
    return () => {
      stopFlush();
      stopExternal();
    };
  }, []);
}

function focusInField(): boolean {
  const element = document.activeElement;
  if (!element) return false;
  return element.matches('input, textarea') || element.closest('[data-sidebar-tree]') !== null;
}

function pressOf(event: KeyboardEvent) {
  const { key, ctrlKey, metaKey, shiftKey, repeat } = event;
  return { key, ctrlKey, metaKey, shiftKey, repeat };
}

function useShortcuts(
  changeZoom: (step: number | 'reset') => void,
  openSettings: () => void,
  toggleSwitcher: () => void,
  setFind: (mode: 'find' | 'replace' | null) => void,
  findOpen: boolean,
) {
  useEffect(() => {
    const actions: Partial<Record<Shortcut, () => void>> = {
      'focus-title': () => window.dispatchEvent(new CustomEvent('tarnwick:focus-title')),
      'new-note': () => void appStore.getState().newNote(),
      'close-tab': () => {
        const { activeTabId, closeTab } = appStore.getState();
        if (activeTabId) closeTab(activeTabId);
      },
      'zoom-in': () => changeZoom(10),
      'zoom-out': () => changeZoom(-10),
      'zoom-reset': () => changeZoom('reset'),
      settings: openSettings,
      'toggle-dictation': toggleDictation,
      'quick-switcher': toggleSwitcher,
      find: () => setFind('find'),
      replace: () => setFind('replace'),
      'close-find': () => setFind(null),
      print: () => {
        const { activeTabId } = appStore.getState();
        if (activeTabId) runNoteAction(activeTabId, printNote);
      },
    };
    const onKeyDown = (event: KeyboardEvent) => {
      // Held keys act once, but their browser default stays suppressed.
      const shortcut = shortcutFor({ ...pressOf(event), repeat: false }, {
        findOpen,
        tabActive: appStore.getState().activeTabId !== null,
        focusInField: focusInField(),
      });
      if (!shortcut) return;
      // Under a modal dialog the browser's own meaning of the keys stays suppressed too.
      if (shortcut !== 'close-find') event.preventDefault();
      if (!event.repeat && !modalOpen()) actions[shortcut]?.();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [changeZoom, openSettings, toggleSwitcher, setFind, findOpen]);
}
