// The floating indicator of a running take, above the status bar.
import { useEffect, useState } from 'react';
import { dictation, useDictation } from '../../store/dictation';
import { useApp } from '../../store';
import { modalOpen } from '../main/modalKeyboard';
import { LevelMeter } from './LevelMeter';
import { elapsedText } from './format';

const TICK_MS = 500;

function useTargetLabel(): string {
  const mode = useDictation((state) => state.mode);
  const noteId = useDictation((state) => state.noteId);
  const title = useApp((state) => {
    if (!noteId) return null;
    return state.openNotes[noteId]?.title ?? state.notes.find((row) => row.id === noteId)?.title ?? 'Untitled';
  });
  if (mode === 'system') return '→ another app';
  if (mode === 'inbox') return '→ Inbox';
  return title !== null ? `→ ${title}` : 'Dictating';
}

function useNow(active: boolean): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

/**
 * Escape while recording keeps the take: it stops and transcribes, it never
 * discards. Under a modal dialog Escape belongs to the dialog.
 */
function useEscapeStops(recording: boolean) {
  useEffect(() => {
    if (!recording) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || modalOpen()) return;
      event.preventDefault();
      dictation.store.getState().stop();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [recording]);
}

export function DictationBar() {
  const phase = useDictation((state) => state.phase);
  const level = useDictation((state) => state.level);
  const startedAt = useDictation((state) => state.startedAt);
  const target = useTargetLabel();
  const now = useNow(phase === 'recording');
  useEscapeStops(phase === 'recording');

  if (phase === 'idle') return null;
  if (phase === 'transcribing') {
    return (
      <div className="dictation-bar" role="status">
        <span className="spinner" aria-hidden="true" />
        <span>Transcribing…</span>
      </div>
    );
  }
  const { stop, cancel } = dictation.store.getState();
  return (
    <div className="dictation-bar" role="status">
      <span className="recording-dot" aria-hidden="true" />
      <span className="dictation-elapsed">{elapsedText(startedAt, now)}</span>
      <LevelMeter level={level} />
      <span className="dictation-target">{target}</span>
      <button type="button" className="dictation-bar-button" title="Stop and transcribe (Esc)" onClick={stop}>
        Stop
      </button>
      <button type="button" className="dictation-bar-button" title="Discard recording" onClick={cancel}>
        Cancel
      </button>
    </div>
  );
}
