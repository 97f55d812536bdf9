import { describe, expect, it } from 'vitest';
import type { Folder, NoteSummary } from '../../api/types';
import { emptyTrashQuestion, trashFolderQuestion } from './confirmations';
import { buildTreeRows, canDrop, relativeTime, type TreeRow } from './tree';

const folder = (id: string, parent_id: string | null = null): Folder => ({
  id, name: id, parent_id, position: 0, created_at: 0,
});
const note = (id: string, folder_id: string | null = null): NoteSummary => ({
  id, title: id, folder_id, pinned: false, created_at: 0, updated_at: 0, deleted_at: null, preview: '',
});
const describeRow = (row: TreeRow) =>
  row.kind === 'root' ? 'root' : `${'  '.repeat(row.depth - 1)}${row.kind === 'folder' ? row.folder.id + '/' : row.note.id}`;

describe('folder tree rows', () => {
  const folders = [folder('work'), folder('plans', 'work'), folder('home')];
  const notes = [note('n-root'), note('n-work', 'work'), note('n-plans', 'plans'), note('n-lost', 'gone')];

  it.each([
    ['all collapsed', [], ['root', 'work/', 'home/', 'n-root', 'n-lost']],
    ['one level open', ['work'], ['root', 'work/', '  plans/', '  n-work', 'home/', 'n-root', 'n-lost']],
    ['two levels open', ['work', 'plans'], ['root', 'work/', '  plans/', '    n-plans', '  n-work', 'home/', 'n-root', 'n-lost']],
  ])('%s', (_case, expanded, rows) => {
    expect(buildTreeRows(folders, notes, new Set(expanded)).map(describeRow)).toEqual(rows);
  });

  it('a parent loop cannot hang the tree', () => {
    const looped = [folder('a', 'b'), folder('b', 'a')];
    expect(buildTreeRows(looped, [], new Set(['a', 'b'])).length).toBeLessThan(200);
  });
});

describe('drag and drop', () => {
  const folders = [folder('a'), folder('b', 'a'), folder('c', 'b'), folder('d')];
  it.each([
    ['a folder onto its own child', { kind: 'folder', id: 'a' }, 'c', false],
    ['a folder onto itself', { kind: 'folder', id: 'a' }, 'a', false],
    ['a folder onto the root', { kind: 'folder', id: 'c' }, null, true],
    ['a folder onto a sibling tree', { kind: 'folder', id: 'b' }, 'd', true],
    ['a note anywhere', { kind: 'note', id: 'n' }, 'c', true],
  ] as const)('%s', (_case, item, target, allowed) => {
    expect(canDrop(folders, item, target)).toBe(allowed);
  });
});

describe('relative time', () => {
  const now = Date.UTC(2026, 0, 10, 12);
  it.each([
    [now + 5000, 'now'],
    [now - 59_000, 'now'],
    [now - 60_000, '1m'],
    [now - 3_599_000, '59m'],
    [now - 3_600_000, '1h'],
    [now - 86_400_000, '1d'],
    [now - 604_799_000, '6d'],
  ])('%i', (time, text) => {
    expect(relativeTime(time, now)).toBe(text);
  });
  it('older than a week shows a date', () => {
    expect(relativeTime(now - 8 * 86_400_000, now)).toMatch(/\d/);
  });
});

describe('confirmations', () => {
  it('emptying a Trash of one note and one folder with three notes deletes 5 items', () => {
    const question = emptyTrashQuestion({
      notes: [{ ...note('n'), location: 'All Notes' }],
      folders: [{ id: 'f', name: 'F', location: 'All Notes', note_count: 3, deleted_at: 0 }],
    });
    expect(question.detail).toBe('Permanently deletes 5 item(s). This cannot be undone.');
  });

  it('counts the notes and subfolders a folder takes along', () => {
    const folders = [folder('a'), folder('b', 'a')];
    const question = trashFolderQuestion(folders[0], folders, [note('x', 'a'), note('y', 'b'), note('z')]);
    expect(question).toMatchObject({
      message: 'Move “a” to Trash?',
      detail: 'It contains 3 item(s); everything moves to the Trash together and can be restored.',
    });
    expect(trashFolderQuestion(folders[1], folders, []).detail).toBe('You can restore it from the Trash later.');
  });
});
