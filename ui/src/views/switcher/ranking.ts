// The quick switcher's results: notes ranked by where the query appears.
import type { NoteSummary } from '../../api';

export const MAX_RESULTS = 12;

function scoreOf(note: NoteSummary, query: string): number {
  const title = note.title.toLowerCase();
  if (title === query) return 100;
  if (title.startsWith(query)) return 60;
  if (title.includes(query)) return 30;
  if (note.preview.toLowerCase().includes(query)) return 10;
  return 0;
}

/** Exact title, then title prefix, then title anywhere, then preview; ties newest first. */
export function switcherResults(notes: readonly NoteSummary[], rawQuery: string): NoteSummary[] {
  const query = rawQuery.trim().toLowerCase();
  if (query === '') return notes.slice(0, MAX_RESULTS);
  return notes
    .map((note) => ({ note, score: scoreOf(note, query) }))
    .filter(({ score }) => score > 0)
    .sort((a, b) => b.score - a.score || b.note.updated_at - a.note.updated_at)
    .slice(0, MAX_RESULTS)
    .map(({ note }) => note);
}
