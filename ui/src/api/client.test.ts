import { describe, expect, it } from 'vitest';
import { createCommandApi, errorText, type CommandApi } from './client';
import { fakeBridge } from './testing';

describe('command client', () => {
  it('leaves out undefined arguments and sends null as null', async () => {
    const { api, calls } = fakeBridge();
    await api.createNote('body', undefined);
    await api.createNote('body', null, 'Title');
    await api.moveNoteToFolder('n1', null);
    expect(calls.filter((c) => c.cmd !== 'track_event').map((c) => c.args)).toEqual([
      { content: 'body' },
      { title: 'Title', content: 'body', folderId: null },
      { id: 'n1', folderId: null },
    ]);
  });

  it('applies the documented defaults', async () => {
    const { api, calls } = fakeBridge();
    await api.listNotes('title');
    await api.createFolder('Work');
    await api.relatedNotes('n1');
    expect(calls.map((c) => c.args)).toEqual([
      { sort: 'title', trashed: false },
      { name: 'Work', parentId: null },
      { id: 'n1', k: 5 },
    ]);
  });

  it('sends a usage event before exactly four commands, and only those', async () => {
    const { api, calls } = fakeBridge();
    const wrappers = Object.entries(api).filter(([name]) => name !== 'trackEvent') as Array<
      [string, (...args: unknown[]) => Promise<unknown>]
    >;
    const tracked: Record<string, unknown> = {};
    for (const [, wrapper] of wrappers) {
      calls.length = 0;
      await wrapper('x', 'y', 'z');
      const events = calls.filter((c) => c.cmd === 'track_event');
      if (events.length > 0) {
        expect(calls[0].cmd).toBe('track_event');
        tracked[calls[1].cmd] = events.map((e) => e.args.name);
      } else {
        expect(calls).toHaveLength(1);
      }
    }
    expect(tracked).toEqual({
      create_note: ['note_created'],
      download_model: ['model_downloaded'],
      start_dictation: ['dictation_started'],
      ai_action: ['ai_action_used'],
    });
  });

  it('creates the note even when the usage event fails', async () => {
    const { api } = fakeBridge({
      track_event: () => Promise.reject('unknown event'),
      create_note: () => ({ id: 'n1' }),
    });
    await expect(api.createNote('x')).resolves.toEqual({ id: 'n1' });
  });

  it('passes a failure through as the core text, unchanged', async () => {
    const api: CommandApi = createCommandApi(() => Promise.reject('note 42 not found'));
    await expect(api.getNote('42')).rejects.toBe('note 42 not found');
  });

  it.each([
    ['plain text', 'folder x not found', 'folder x not found'],
    ['an Error object', new TypeError('boom'), 'boom'],
    ['an object with a message', { message: 'db busy' }, 'db busy'],
    ['another object', { code: 7 }, '{"code":7}'],
    ['a number', 42, '42'],
  ])('shows %s as its text', (_what, error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
