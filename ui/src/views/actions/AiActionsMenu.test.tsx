// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api';
import * as activeEditor from '../../api/activeEditor';
import { appStore } from '../../store';
import { initialFields } from '../../store/appStore';
import { AiActionsMenu } from './AiActionsMenu';

const BUTTON = 'AI actions (uses your Anthropic API key)';

beforeEach(() => appStore.setState(initialFields()));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('AI actions menu', () => {
  it('appears only once a key is stored', () => {
    render(<AiActionsMenu noteId="n1" />);
    expect(screen.queryByRole('button', { name: BUTTON })).toBeNull();
    act(() => appStore.setState({ settings: { anthropic_api_key: '' } }));
    expect(screen.queryByRole('button', { name: BUTTON })).toBeNull();
    act(() => appStore.setState({ settings: { anthropic_api_key: 'sk-ant-x' } }));
    expect(screen.getByRole('button', { name: BUTTON })).toBeTruthy();
  });

  it('inserts a summary under a heading, reports added tags, and shows failures as their text', async () => {
    appStore.setState({ settings: { anthropic_api_key: 'sk-ant-x' } });
    vi.spyOn(api, 'aiAction').mockResolvedValue('Short version.');
    const tags = vi.spyOn(api, 'aiSuggestAndSetTags').mockResolvedValue(['work', 'ideas']);
    const insert = vi.spyOn(activeEditor, 'insertEditorContent').mockImplementation(() => {});
    render(<AiActionsMenu noteId="n1" />);
    const choose = async (entry: string) => {
      fireEvent.click(screen.getByRole('button', { name: BUTTON }));
      await act(async () => void fireEvent.click(screen.getByRole('menuitem', { name: entry })));
    };
    await choose('Summarize note');
    expect(api.aiAction).toHaveBeenCalledWith('summarize', 'n1');
    expect(insert).toHaveBeenCalledWith('\n\n## Summary\n\nShort version.\n');
    await choose('Suggest tags');
    expect(appStore.getState().toast).toBe('Tags added: work, ideas');
    tags.mockRejectedValue('AI service error: 401 invalid key');
    await choose('Suggest tags');
    expect(appStore.getState().toast).toBe('AI service error: 401 invalid key');
  });
});

describe('share', () => {
  it('shares the stored content from the source view and says what to use when sharing fails', async () => {
    const { shareNote } = await import('./noteActions');
    vi.spyOn(activeEditor, 'getActiveEditor').mockReturnValue(null);
    const share = vi.spyOn(api, 'shareNote').mockRejectedValue("Sharing isn't available: no portal");
    await expect(shareNote('', '# stored')).rejects.toThrow(
      "Sharing isn't available: no portal — use Export or Copy as instead",
    );
    expect(share).toHaveBeenCalledWith('Untitled', '# stored');
  });
});
