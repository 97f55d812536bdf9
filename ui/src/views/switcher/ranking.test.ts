import { describe, expect, it } from 'vitest';
import type { NoteSummary } from '../../api';
import { MAX_RESULTS, switcherResults } from './ranking';

const note = (id: string, title: string, updated_at: number, preview = ''): NoteSummary => ({
  id,
  title,
  preview,
  updated_at,
  created_at: 0,
  folder_id: null,
  pinned: false,
  deleted_at: null,
});

const NOTES = [
  note('contains', 'My plan notes', 50),
  note('preview', 'Groceries', 90, 'remember the PLAN'),
  note('prefix-old', 'Plans for May', 10),
  note('exact', 'PLAN', 5),
  note('prefix-new', 'Planning', 70),
  note('none', 'Shopping', 99),
];

describe('quick switcher ranking', () => {
  it('ranks exact title, title prefix, title anywhere, then preview; ties newest first', () => {
    expect(switcherResults(NOTES, '  Plan ').map((n) => n.id)).toEqual([
      'exact', 'prefix-new', 'prefix-old', 'contains', 'preview',
    ]);
  });

  it('lists the first twelve notes in list order for an empty query', () => {
    const many = Array.from({ length: 20 }, (_, i) => note(`${i}`, `Note ${i}`, i));
    expect(switcherResults(many, '   ').map((n) => n.id)).toEqual(many.slice(0, MAX_RESULTS).map((n) => n.id));
  });

  it('keeps at most twelve matches and nothing that does not match', () => {
    const many = Array.from({ length: 20 }, (_, i) => note(`${i}`, `Meeting ${i}`, i));
    const results = switcherResults([...many, note('x', 'Other', 100)], 'meeting');
    expect(results).toHaveLength(MAX_RESULTS);
    expect(results[0].id).toBe('19');
    expect(switcherResults(NOTES, 'zebra')).toEqual([]);
  });
});
