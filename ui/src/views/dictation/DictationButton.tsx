// The round dictation button over the open note's editor: it starts a take into
// the note, turns red to stop it while recording, and rests while the take is
// being transcribed, when a press could neither stop nor start anything.
import { toggleDictation, useDictation } from '../../store/dictation';
import type { DictationPhase } from '../../store/dictationStore';

function dictationButtonTitle(phase: DictationPhase): string {
  return phase === 'recording' ? 'Stop dictation (Ctrl+Shift+D)' : 'Dictate into this note (Ctrl+Shift+D)';
}

export function DictationButton() {
  const phase = useDictation((state) => state.phase);
  const title = dictationButtonTitle(phase);
  return (
    <button
      type="button"
      className={phase === 'recording' ? 'floating-button dictation-button recording' : 'floating-button dictation-button'}
      title={title}
      aria-label={title}
      disabled={phase === 'transcribing'}
      // The editor keeps the focus, so the transcript lands at its cursor.
      onMouseDown={(event) => event.preventDefault()}
      onClick={toggleDictation}
    >
      🎙
    </button>
  );
}
