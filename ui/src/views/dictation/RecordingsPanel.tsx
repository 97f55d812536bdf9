// The stored recordings of the open note, under its editor.
import { useCallback, useEffect, useState } from 'react';
import { api, errorText } from '../../api';
import { insertSpokenText } from '../../api/activeEditor';
import type { Recording } from '../../api/types';
import { listen } from '../../bridge';
import { appStore } from '../../store';
import { RecordingPlayer } from './RecordingPlayer';
import { durationText } from './format';

function useRecordings(noteId: string) {
  const [recordings, setRecordings] = useState<Recording[]>([]);
  const load = useCallback(async () => {
    try {
      setRecordings((await api.listRecordings(noteId)) as Recording[]);
    } catch {
      setRecordings([]);
    }
  }, [noteId]);

  useEffect(() => {
    void load();
    return listen('recordings:changed', (payload) => {
      if ((payload as { noteId?: unknown } | null)?.noteId === noteId) void load();
    });
  }, [noteId, load]);
  return { recordings, load };
}

export function RecordingsPanel({ noteId }: { noteId: string }) {
  const { recordings, load } = useRecordings(noteId);
  const [busyId, setBusyId] = useState<string | null>(null);
  const [expanded, setExpanded] = useState(true);
  const toast = (text: string) => appStore.getState().showToast(text);

  const retranscribe = async (id: string) => {
    setBusyId(id);
    try {
      insertSpokenText(await api.retranscribeRecording(id));
      toast('Re-transcribed with current model');
    } catch (error) {
      toast(errorText(error));
    } finally {
      setBusyId((current) => (current === id ? null : current));
    }
  };

  const remove = async (id: string) => {
    try {
      await api.deleteRecording(id);
    } catch (error) {
      toast(errorText(error));
    }
    await load();
  };

  if (recordings.length === 0) return null;
  return (
    <section className="recordings-panel" aria-label="Recordings">
      <button type="button" className="recordings-header" onClick={() => setExpanded((shown) => !shown)}>
        {expanded ? '▾' : '▸'} Recordings ({recordings.length})
      </button>
      {expanded &&
        recordings.map((recording) => (
          <div key={recording.id} className="recording-row">
            <RecordingPlayer recording={recording} />
            <span className="recording-duration">{durationText(recording.duration_ms)}</span>
            <span className="recording-meta">
              {new Date(recording.created_at).toLocaleString()}
              {recording.model_used ? ` · ${recording.model_used}` : ''}
            </span>
            <span className="recording-actions">
              <button
                type="button"
                title="Transcribe again with the current model and insert at cursor"
                disabled={busyId === recording.id}
                onClick={() => void retranscribe(recording.id)}
              >
                {busyId === recording.id ? 'Transcribing…' : '↻ Re-transcribe'}
              </button>
              <button type="button" className="danger-text" title="Delete recording file" onClick={() => void remove(recording.id)}>
                ✕
              </button>
            </span>
          </div>
        ))}
    </section>
  );
}
