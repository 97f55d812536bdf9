// A saved note's row, put into the loaded note list where the core would list
// it, so a save costs the page one row instead of a reload of every note.
import type { Note, NoteSummary, SortMode } from '../api/types';

/** The core's preview: the first 160 characters (code points) of the content, nothing stripped. */
export function previewOf(content: string): string {
  let units = 0;
  for (let count = 0; count < 160 && units < content.length; count += 1) {
    const code = content.charCodeAt(units);
    units += code >= 0xd800 && code <= 0xdbff && units + 1 < content.length ? 2 : 1;
  }
  return content.slice(0, units);
}

// UTF-16 code units reordered so that comparing them compares code points, the
// order of the UTF-8 bytes the database compares: surrogates (characters above
// U+FFFF) go after U+E000-U+FFFF.
function codePointOrder(unit: number): number {
  if (unit >= 0xe000) return unit - 0x800;
  if (unit >= 0xd800) return unit + 0x2000;
  return unit;
}

function foldAscii(unit: number): number {
  return unit >= 0x41 && unit <= 0x5a ? unit + 0x20 : unit;
}

/** SQLite's NOCASE collation: only A to Z fold, everything else compares by code point. */
export function compareNoCase(a: string, b: string): number {
  const length = Math.min(a.length, b.length);
  for (let i = 0; i < length; i += 1) {
    const x = codePointOrder(foldAscii(a.charCodeAt(i)));
    const y = codePointOrder(foldAscii(b.charCodeAt(i)));
    if (x !== y) return x - y;
  }
  return a.length - b.length;
}

/** The order of `list_notes` for a sort key: pinned first, then the key. */
export function listOrder(sort: SortMode): (a: NoteSummary, b: NoteSummary) => number {
  const key =
    sort === 'title'
      ? (a: NoteSummary, b: NoteSummary) => compareNoCase(a.title, b.title)
      : sort === 'created'
        ? (a: NoteSummary, b: NoteSummary) => b.created_at - a.created_at
        : (a: NoteSummary, b: NoteSummary) => b.updated_at - a.updated_at;
  return (a, b) => Number(b.pinned) - Number(a.pinned) || key(a, b);
}

/**
 * The list with `row` in its place by `order`. A row whose keys still fit
 * between its neighbours stays where it is (rows of equal keys keep the order
 * the core gave them); otherwise the old row is taken out and the new one goes
 * before the first row it sorts before or ties with: among equal keys the core's
 * order is not known to the page, and a note just saved is the newest. The list
 * is copied, never changed.
 */
export function placeRow(
  notes: readonly NoteSummary[],
  row: NoteSummary,
  order: (a: NoteSummary, b: NoteSummary) => number,
): NoteSummary[] {
  const list = notes.slice();
  const old = list.findIndex((note) => note.id === row.id);
  if (old >= 0) {
    const fitsAfter = old === 0 || order(list[old - 1], row) <= 0;
    const fitsBefore = old === list.length - 1 || order(row, list[old + 1]) <= 0;
    if (fitsAfter && fitsBefore) {
      list[old] = row;
      return list;
    }
    list.splice(old, 1);
  }
  let at = list.findIndex((note) => order(row, note) <= 0);
  if (at < 0) at = list.length;
  list.splice(at, 0, row);
  return list;
}

/** A list row built from a full note, for a note the list does not hold yet. */
export function summaryOf(note: Note): NoteSummary {
  return {
    id: note.id,
    title: note.title,
    folder_id: note.folder_id,
    pinned: note.pinned,
    created_at: note.created_at,
    updated_at: note.updated_at,
    deleted_at: note.deleted_at,
    preview: previewOf(note.content),
  };
}
