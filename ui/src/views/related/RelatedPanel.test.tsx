// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api';
import { deferred } from '../../api/testing';
import { RelatedPanel } from './RelatedPanel';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const related = (title: string) => [{ id: title, title, score: 0.4567, preview: `about\n${title}` }];

describe('related-notes panel', () => {
  it('never shows the lists of a note it has switched away from', async () => {
    const answers = { a: deferred<unknown[]>(), b: deferred<unknown[]>() };
    vi.spyOn(api, 'relatedNotes').mockImplementation((id) => answers[id as 'a' | 'b'].promise);
    vi.spyOn(api, 'getBacklinks').mockResolvedValue([]);
    const { rerender } = render(<RelatedPanel noteId="a" />);
    rerender(<RelatedPanel noteId="b" />);
    await act(async () => answers.b.resolve(related('From B')));
    await act(async () => answers.a.resolve(related('From A')));
    expect(screen.getByText('From B')).toBeTruthy();
    expect(screen.getByText('46%')).toBeTruthy();
    expect(screen.getByText('about From B')).toBeTruthy();
    expect(screen.queryByText('From A')).toBeNull();
  });

  it('shows the empty texts, and reloads on a fresh vector of its own note only', async () => {
    const relatedNotes = vi.spyOn(api, 'relatedNotes').mockResolvedValue([]);
    vi.spyOn(api, 'getBacklinks').mockRejectedValue('database error');
    render(<RelatedPanel noteId="a" />);
    await screen.findByText('Nothing similar yet — related notes appear as your collection grows.');
    expect(screen.getByText(/No notes link here\. Type/)).toBeTruthy();
    expect(relatedNotes).toHaveBeenCalledTimes(1);
    await act(async () => void window.dispatchEvent(new CustomEvent('tarnwick:embedded', { detail: 'other' })));
    expect(relatedNotes).toHaveBeenCalledTimes(1);
    relatedNotes.mockResolvedValue(related('Fresh'));
    await act(async () => void window.dispatchEvent(new CustomEvent('tarnwick:embedded', { detail: 'a' })));
    await screen.findByText('Fresh');
    expect(relatedNotes).toHaveBeenCalledTimes(2);
  });
});
