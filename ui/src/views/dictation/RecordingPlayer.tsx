import { useEffect, useState } from 'react';
import { api, errorText } from '../../api';
import type { Recording } from '../../api/types';
import { appStore } from '../../store';

/** Turns a recording's bytes into an object URL for an audio element. */
export function wavObjectUrl(bytes: number[]): string {
  return URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: 'audio/wav' }));
}

/** A play button that becomes the browser's audio player once the bytes are loaded. */
export function RecordingPlayer({ recording }: { recording: Recording }) {
  const [url, setUrl] = useState<string | null>(null);

  // Every object URL is released when the player goes away, so repeated plays leak nothing.
  useEffect(() => {
    if (url === null) return;
    return () => URL.revokeObjectURL(url);
  }, [url]);

  const load = async () => {
    try {
      setUrl(wavObjectUrl(await api.readRecordingBytes(recording.id)));
    } catch (error) {
      appStore.getState().showToast(errorText(error));
    }
  };

  if (url !== null) return <audio className="recording-audio" src={url} controls autoPlay />;
  return (
    <button type="button" className="recording-play" title="Load audio player" onClick={() => void load()}>
      ▶ Play
    </button>
  );
}
