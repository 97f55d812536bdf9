import { describe, expect, it } from 'vitest';
import { fakeBridge } from '../../api/testing';
import { loadPanelLists, oneLine, scorePercent } from './relatedLists';

const RELATED = [{ id: 'b', title: 'B', score: 0.4567, preview: 'one\ntwo' }];
const BACKLINKS = [{ id: 'c', title: 'C', preview: 'links to A' }];

describe('related-notes panel lists', () => {
  it('asks for five related notes and the backlinks of the note', async () => {
    const { api, calls } = fakeBridge({ related_notes: () => RELATED, get_backlinks: () => BACKLINKS });
    expect(await loadPanelLists(api, 'a')).toEqual({ related: RELATED, backlinks: BACKLINKS });
    expect(calls).toEqual([
      { cmd: 'related_notes', args: { id: 'a', k: 5 } },
      { cmd: 'get_backlinks', args: { id: 'a' } },
    ]);
  });

  it('turns a failed command into an empty list and keeps the other', async () => {
    const failing = () => {
      throw 'database error: locked';
    };
    const noBacklinks = fakeBridge({ related_notes: () => RELATED, get_backlinks: failing });
    expect(await loadPanelLists(noBacklinks.api, 'a')).toEqual({ related: RELATED, backlinks: [] });
    const noRelated = fakeBridge({ related_notes: failing, get_backlinks: () => BACKLINKS });
    expect(await loadPanelLists(noRelated.api, 'a')).toEqual({ related: [], backlinks: BACKLINKS });
  });

  it.each([
    [0.4567, '46%'],
    [1, '100%'],
    [0.125, '13%'],
    [0.004, '0%'],
  ])('shows score %d as %s', (score, text) => {
    expect(scorePercent(score)).toBe(text);
  });

  it('shows a preview on one line', () => {
    expect(oneLine('a\nb\r\nc\rd')).toBe('a b c d');
  });
});
