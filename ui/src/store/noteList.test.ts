import { describe, expect, it } from 'vitest';
import type { NoteSummary, SortMode } from '../api/types';
import { compareNoCase, listOrder, placeRow, previewOf } from './noteList';

const row = (id: string, extra: Partial<NoteSummary> = {}): NoteSummary => ({
  id, title: id, folder_id: null, pinned: false, created_at: 1, updated_at: 1, deleted_at: null, preview: '', ...extra,
});

describe('the preview of a saved text', () => {
  it.each([
    ['a short text whole', 'ten chars!', 'ten chars!'],
    ['a long text cut at 160 characters', 'x'.repeat(200), 'x'.repeat(160)],
    ['characters above U+FFFF count once and are never cut', '😀'.repeat(170), '😀'.repeat(160)],
    ['marks and line breaks kept', '  # Title\n\n- item', '  # Title\n\n- item'],
  ])('%s', (_, content, preview) => {
    expect(previewOf(content)).toBe(preview);
  });
});

describe('the title order of the database', () => {
  it.each([
    ['ASCII letters fold', 'apple', 'APPLE', 0],
    ['a prefix comes first', 'Plan', 'plans', -1],
    ['other letters do not fold: É sorts after every ASCII letter', 'Épée', 'zoo', 1],
    ['by code point: U+FF5E before a character above U+FFFF', '～', '😀', -1],
    ['letters fold before comparing: "_" (0x5F) sorts before "Z" folded to "z"', '_x', 'Zebra', -1],
  ])('%s', (_, a, b, sign) => {
    expect(Math.sign(compareNoCase(a, b))).toBe(sign);
    expect(Math.sign(compareNoCase(b, a)) + sign).toBe(0);
  });
});

describe('a saved row in the list order', () => {
  const ids = (list: NoteSummary[]) => list.map((note) => note.id);
  const place = (list: NoteSummary[], saved: NoteSummary, sort: SortMode) => ids(placeRow(list, saved, listOrder(sort)));
  const byModified = [row('p', { pinned: true, updated_at: 5 }), row('a', { updated_at: 9 }), row('b', { updated_at: 8 }), row('c', { updated_at: 7 })];
  const byTitle = [row('pin', { pinned: true }), row('Alpha'), row('beta'), row('Gamma')];

  it.each([
    ['modified: the saved note leads the unpinned notes', byModified, row('c', { updated_at: 10 }), 'modified', ['p', 'c', 'a', 'b']],
    ['modified: a saved pinned note leads the list', byModified, row('p', { pinned: true, updated_at: 10 }), 'modified', ['p', 'a', 'b', 'c']],
    ['modified: a note not listed yet goes in its place', byModified, row('n', { updated_at: 10 }), 'modified', ['p', 'n', 'a', 'b', 'c']],
    ['created: a save keeps the place', byModified, row('b', { updated_at: 10 }), 'created', ['p', 'a', 'b', 'c']],
    ['title: a new title moves the row', byTitle, row('Alpha', { title: 'delta' }), 'title', ['pin', 'beta', 'Alpha', 'Gamma']],
    ['title: a new last title goes last', byTitle, row('beta', { title: 'zulu' }), 'title', ['pin', 'Alpha', 'Gamma', 'beta']],
    ['title: a title fitting its neighbours keeps the place', byTitle, row('beta', { title: 'BETA 2' }), 'title', ['pin', 'Alpha', 'beta', 'Gamma']],
  ] as const)('%s', (_, list, saved, sort, expected) => {
    expect(place([...list], saved, sort)).toEqual(expected);
  });

  it('rows of equal keys keep the order they came in when the saved one still fits', () => {
    const untitled = [row('u1', { title: 'Untitled' }), row('u2', { title: 'Untitled' }), row('u3', { title: 'Untitled' })];
    expect(place(untitled, row('u3', { title: 'Untitled', preview: 'new' }), 'title')).toEqual(['u1', 'u2', 'u3']);
  });

  it('takes the new row and leaves the given list as it was', () => {
    const list = [...byModified];
    const saved = row('b', { updated_at: 10, title: 'new' });
    const placed = placeRow(list, saved, listOrder('modified'));
    expect(placed[1]).toBe(saved);
    expect(ids(list)).toEqual(['p', 'a', 'b', 'c']);
  });
});
