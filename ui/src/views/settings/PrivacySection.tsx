// Privacy, Diagnostics and About: the last three sections of the settings dialog.
import { useEffect, useRef, useState } from 'react';
import { api, errorText, shell } from '../../api';
import { saveDialog, writeClipboardText } from '../../api/desktop';
import type { DiagnosticCheck } from '../../api/types';
import { APP_VERSION, PRODUCT_NAME } from '../../version';
import { appStore, useApp } from '../../store';
import { SettingRow } from './SettingRow';
import { STATUS_MARKS, diagnosticsSummary, exportedText } from './diagnostics';

const WEBSITE = 'https://vantiro.app';

const supportedOf = (status: unknown) => (status as { supported?: unknown } | null)?.supported === true;

/** Switches a reporting option in the core first; the setting follows only when the core accepted it. */
async function switchReporting(command: (enabled: boolean) => Promise<unknown>, key: string, enabled: boolean) {
  try {
    await command(enabled);
  } catch (error) {
    appStore.getState().showToast(errorText(error));
    return;
  }
  await appStore.getState().updateSetting(key, enabled);
}

export function PrivacySection() {
  const crashOn = useApp((state) => state.settings.crash_reporting_enabled === true);
  const analyticsOn = useApp((state) => state.settings.analytics_enabled === true);
  const [crashSupported, setCrashSupported] = useState<boolean | null>(null);
  const [analyticsSupported, setAnalyticsSupported] = useState<boolean | null>(null);

  useEffect(() => {
    api.crashReportingStatus().then((status) => setCrashSupported(supportedOf(status)), () => setCrashSupported(false));
    api.analyticsStatus().then((status) => setAnalyticsSupported(supportedOf(status)), () => setAnalyticsSupported(false));
  }, []);

  return (
    <>
      <p className="settings-intro">
        {PRODUCT_NAME} is local-first: your notes, transcripts, recordings and API key never leave this computer. The options
        below send anonymous diagnostics only — each is off until you turn it on.
      </p>
      <SettingRow
        label="Crash reports"
        help={
          <>
            On a crash, sends OS, app version, error type, stack trace and a random install id — never note content,
            paths or keys
            {crashSupported === false && (
              <div className="setting-hint">
                (This build has no crash-reporting endpoint configured, so nothing can be sent either way.)
              </div>
            )}
          </>
        }
      >
        <input
          type="checkbox"
          aria-label="Crash reports"
          checked={crashOn}
          onChange={(event) =>
            void switchReporting(api.setCrashReporting, 'crash_reporting_enabled', event.target.checked)
          }
        />
      </SettingRow>
      <SettingRow
        label="Usage statistics"
        help={
          <>
            Sends anonymous feature-usage counts (e.g. “dictation started”) — just event names, never content, and
            sessions can’t be linked
            {analyticsSupported === false && (
              <div className="setting-hint">
                (This build has no analytics endpoint configured, so nothing can be sent either way.)
              </div>
            )}
          </>
        }
      >
        <input
          type="checkbox"
          aria-label="Usage statistics"
          checked={analyticsOn}
          onChange={(event) => void switchReporting(api.setAnalytics, 'analytics_enabled', event.target.checked)}
        />
      </SettingRow>
    </>
  );
}

export function DiagnosticsSection() {
  const [checks, setChecks] = useState<DiagnosticCheck[] | null>(null);
  const [running, setRunning] = useState(false);
  const { showToast } = appStore.getState();

  const run = async () => {
    setRunning(true);
    try {
      setChecks((await api.runDiagnostics()) as DiagnosticCheck[]);
    } catch (error) {
      showToast(errorText(error));
    } finally {
      setRunning(false);
    }
  };

  const copySummary = async () => {
    try {
      await writeClipboardText(diagnosticsSummary(checks ?? []));
    } catch {
      return;
    }
    showToast('Diagnostics summary copied');
  };

  const exportLogs = async () => {
    try {
      const dest = await saveDialog({
        title: 'Export logs',
        defaultPath: 'vantiro-logs.zip',
        filters: [{ name: 'Zip archive', extensions: ['zip'] }],
      });
      if (dest === null) return;
      showToast(exportedText(Number(await api.exportLogs(dest))));
    } catch (error) {
      showToast(errorText(error));
    }
  };

  return (
    <>
      <SettingRow label="Run diagnostics" help="Self-check: microphone, speech model, folders, disk space, config and update server">
        <button type="button" disabled={running} onClick={() => void run()}>
          {running ? 'Running…' : 'Run'}
        </button>
      </SettingRow>
      {checks && (
        <div className="diagnostics-list">
          {checks.map((check) => (
            <div key={check.id} className="diagnostics-line">
              <span className={`diagnostics-mark ${check.status}`}>{STATUS_MARKS[check.status] ?? '?'}</span>
              <span className="diagnostics-label">{check.label}</span>
              <span className="diagnostics-detail"> — {check.detail}</span>
            </div>
          ))}
          <button type="button" onClick={() => void copySummary()}>
            Copy summary
          </button>
        </div>
      )}
      <SettingRow
        label="Export logs"
        help="Save recent app logs as a zip you can attach to a bug report. Logs contain events only — note contents, file names and keys are scrubbed out."
      >
        <button type="button" onClick={() => void exportLogs()}>
          Export…
        </button>
      </SettingRow>
    </>
  );
}

type UpdateState = 'idle' | 'checking' | 'none' | 'downloading' | 'ready';

const UPDATE_LABELS: Record<UpdateState, string> = {
  idle: 'Check for updates',
  checking: 'Checking…',
  downloading: 'Downloading update…',
  ready: 'Restart to update',
  none: 'Up to date ✓',
};

export function AboutSection() {
  const [version, setVersion] = useState('…');
  const [update, setUpdate] = useState<UpdateState>('idle');
  const [showEula, setShowEula] = useState(false);
  const [showNotices, setShowNotices] = useState(false);

  useEffect(() => {
    shell.appVersion().then(
      (text) => setVersion(String(text)),
      () => setVersion('dev'),
    );
  }, []);

  const onUpdate = async () => {
    if (update === 'ready') {
      void shell.restart().catch(() => {});
      return;
    }
    setUpdate('checking');
    try {
      if (!(await shell.checkForUpdate())) {
        setUpdate('none');
        return;
      }
      setUpdate('downloading');
      await shell.downloadAndInstallUpdate();
      setUpdate('ready');
    } catch (error) {
      setUpdate('idle');
      appStore.getState().showToast(`Update check failed: ${errorText(error)}`);
    }
  };

  return (
    <>
      <div className="about-header">
        <img className="about-logo" src="/favicon.png" alt="" width={36} height={36} />
        <div>
          <div className="about-name">{PRODUCT_NAME}</div>
          <div className="about-version">Version {version}</div>
        </div>
      </div>
      <p className="about-description">
        Offline-first AI notepad: local speech-to-text (whisper.cpp) and semantic note linking. Your notes never leave
        this computer unless you enable Cloud AI.
      </p>
      <div className="about-buttons">
        <button type="button" disabled={update === 'checking' || update === 'downloading'} onClick={() => void onUpdate()}>
          {UPDATE_LABELS[update]}
        </button>
        <button type="button" onClick={() => void shell.openUrl(WEBSITE).catch(() => {})}>
          Website
        </button>
      </div>
      <div className="about-links">
        <button type="button" className="link-button" onClick={() => setShowEula((shown) => !shown)}>
          {showEula ? 'Hide' : 'Show'} license (EULA)
        </button>
        <button type="button" className="link-button" onClick={() => setShowNotices((shown) => !shown)}>
          {showNotices ? 'Hide' : 'Show'} third-party licenses
        </button>
      </div>
      {showEula && <pre className="legal-text">{EULA}</pre>}
      {showNotices && <pre className="legal-text">{NOTICES}</pre>}
      <div className="about-footer">
        © Morvale. {PRODUCT_NAME} {APP_VERSION} is provided under its license agreement.
      </div>
    </>
  );
}

const EULA = `${PRODUCT_NAME} license agreement

You may install and use ${PRODUCT_NAME} on computers you own or control. The software is
provided "as is", without warranty of any kind. Your notes, recordings and settings stay
on your computer; you are responsible for keeping copies of them.`;

const NOTICES = `${PRODUCT_NAME} includes open-source components, each under its own license:

whisper.cpp and ggml — MIT License
SQLite — public domain
React, zustand, TipTap, ProseMirror, markdown-it — MIT License
Boost (Asio, Beast) — Boost Software License 1.0
PortAudio — MIT-style license
ICU — Unicode License
libcurl — curl license
zlib — zlib license`;

export function CrashReportPrompt() {
  const prompt = useRef<HTMLDivElement>(null);
  // The question takes the focus from whatever it covers, without preselecting an answer.
  useEffect(() => prompt.current?.focus(), []);
  const answer = async (enable: boolean) => {
    const { updateSetting } = appStore.getState();
    await updateSetting('crash_prompt_done', true);
    if (enable) await switchReporting(api.setCrashReporting, 'crash_reporting_enabled', true);
  };
  return (
    <div className="backdrop crash-prompt-backdrop">
      <div
        ref={prompt}
        className="dialog dialog-framed crash-prompt"
        role="dialog"
        aria-modal="true"
        aria-label="Help fix crashes?"
        tabIndex={-1}
      >
        <h2>Help fix crashes?</h2>
        <p>
          If {PRODUCT_NAME} crashes, it can send an anonymous report: OS, app version, error type and stack trace, plus a random
          install id. Never your notes, file paths, transcripts, audio or API keys — and never anything unless you opt in.
        </p>
        <div className="dialog-buttons">
          <button type="button" onClick={() => void answer(false)}>
            Not now
          </button>
          <button type="button" className="accent-button" onClick={() => void answer(true)}>
            Enable crash reports
          </button>
        </div>
        <div className="crash-prompt-footer">You can change this anytime in Settings → Privacy.</div>
      </div>
    </div>
  );
}
