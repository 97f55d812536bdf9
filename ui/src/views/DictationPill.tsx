// The dictation window's view: the state of a push-to-talk take into another
// application, then how its text was delivered. This page has no store and no
// toasts; it closes itself a moment after the delivery, but only as the real
// dictation window: the same view opened in a browser tab with another window's
// address (the main window's token, say) must not close that window.
// The native dictation window is kept loaded from one take to the next: a new
// take into another application starts it afresh, and the window's address,
// changed in place, names the take's target.
import { useEffect, useState } from 'react';
import { shell } from '../api';
import { listen } from '../bridge';

export const PILL_CLOSE_MS = 2400;

type PillState = 'recording' | 'transcribing' | 'done';
type Outcome = { kind?: unknown } | null;

export function pillTarget(search: string): string {
  const app = new URLSearchParams(search).get('app');
  return app ? app : 'the focused app';
}

export function PillOutcome({ target, outcome }: { target: string; outcome: Outcome }) {
  const kind = outcome?.kind ?? 'injected';
  if (kind === 'injected') {
    return (
      <span className="pill-text">
        <span className="pill-mark ok">✓</span> Inserted into {target}
      </span>
    );
  }
  if (kind === 'clipboard') {
    return (
      <span className="pill-text">
        <span className="pill-mark">📋</span> Copied — press Ctrl+V in {target}
      </span>
    );
  }
  return (
    <span className="pill-text">
      <span className="pill-mark warn">⚠</span> Couldn’t insert — saved to Inbox
    </span>
  );
}

const PILL_WINDOW = 'dictation-pill';

/** Closes the dictation window, and nothing when this page belongs to another window. */
async function closeOwnWindow(): Promise<void> {
  try {
    if ((await shell.windowLabel()) === PILL_WINDOW) await shell.closeWindow();
  } catch {
    // The core closes the window itself a moment later.
  }
}

export function DictationPill() {
  const [target, setTarget] = useState(() => pillTarget(window.location.search));
  const [view, setView] = useState<PillState>('recording');
  const [outcome, setOutcome] = useState<Outcome>(null);

  useEffect(() => {
    let closeTimer: ReturnType<typeof setTimeout> | undefined;
    const field = (payload: unknown, key: string) => (payload as Record<string, unknown> | null)?.[key];
    const stopState = listen('dictation:state', (payload) => {
      if (field(payload, 'mode') !== 'system') return;
      if (field(payload, 'state') === 'transcribing') setView('transcribing');
      if (field(payload, 'state') === 'recording') {
        clearTimeout(closeTimer);
        setOutcome(null);
        setView('recording');
      }
    });
    const stopDone = listen('dictation:done', (payload) => {
      if (field(payload, 'mode') !== 'system') return;
      setOutcome((field(payload, 'outcome') as Outcome) ?? null);
      setView('done');
      clearTimeout(closeTimer);
      closeTimer = setTimeout(() => void closeOwnWindow(), PILL_CLOSE_MS);
    });
    const readTarget = () => setTarget(pillTarget(window.location.search));
    window.addEventListener('popstate', readTarget);
    return () => {
      stopState();
      stopDone();
      clearTimeout(closeTimer);
      window.removeEventListener('popstate', readTarget);
    };
  }, []);

  return (
    <div className="dictation-pill" role="status" aria-label="Dictation">
      {view === 'recording' && (
        <span className="pill-text">
          <span className="recording-dot" aria-hidden="true" /> Recording <span className="pill-dim">→ {target}</span>
        </span>
      )}
      {view === 'transcribing' && (
        <span className="pill-text">
          <span className="spinner" aria-hidden="true" /> Transcribing…
        </span>
      )}
      {view === 'done' && <PillOutcome target={target} outcome={outcome} />}
    </div>
  );
}
