import { useCallback, useState } from 'react';
import { api, errorText } from '../../api';
import { getActiveEditor, insertEditorContent, setEditorContent } from '../../api/activeEditor';
import { appStore, useApp } from '../../store';
import { useOutsideClose } from './NoteActionsMenu';

type AiAction = 'summarize' | 'cleanup' | 'tags';

/** The answer of an action, applied to the open note; resolves with the toast to show, if any. */
async function runAiAction(action: AiAction, noteId: string): Promise<string | undefined> {
  if (action === 'summarize') {
    const summary = await api.aiAction('summarize', noteId);
    insertEditorContent(`\n\n## Summary\n\n${summary}\n`);
    return undefined;
  }
  if (action === 'cleanup') {
    const cleaned = await api.aiAction('cleanup', noteId);
    if (!getActiveEditor()) return undefined;
    setEditorContent(cleaned);
    return 'Transcript cleaned up — Ctrl+Z to undo';
  }
  const tags = await api.aiSuggestAndSetTags(noteId);
  return `Tags added: ${tags.join(', ')}`;
}

/** The floating ✨ button over the editor; only while an AI service key is stored. */
export function AiActionsMenu({ noteId }: { noteId: string }) {
  const key = useApp((state) => state.settings.anthropic_api_key);
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  const ref = useOutsideClose(open, close);
  if (typeof key !== 'string' || key === '') return null;

  const choose = (action: AiAction) => {
    setOpen(false);
    setRunning(true);
    const { showToast } = appStore.getState();
    runAiAction(action, noteId)
      .then(
        (message) => message && showToast(message),
        (error) => showToast(errorText(error)),
      )
      .finally(() => setRunning(false));
  };
  const entry = (label: string, action: AiAction) => (
    <button type="button" role="menuitem" onMouseDown={(event) => event.preventDefault()} onClick={() => choose(action)}>
      {label}
    </button>
  );

  return (
    <div className="ai-actions" ref={ref}>
      {open && (
        <div className="toolbar-dropdown ai-actions-menu" role="menu">
          {entry('Summarize note', 'summarize')}
          {entry('Clean up transcript', 'cleanup')}
          {entry('Suggest tags', 'tags')}
        </div>
      )}
      <button
        type="button"
        className={running ? 'floating-button ai-button pulsing' : 'floating-button ai-button'}
        title="AI actions (uses your Anthropic API key)"
        aria-label="AI actions (uses your Anthropic API key)"
        disabled={running}
        onMouseDown={(event) => event.preventDefault()}
        onClick={() => setOpen((shown) => !shown)}
      >
        ✨
      </button>
    </div>
  );
}
