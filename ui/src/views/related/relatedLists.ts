// Loading the related-notes panel's two lists for one note. Either command may
// fail on its own; its list is then empty and the other still shows.
import type { CommandApi, NoteSummary } from '../../api';

export interface RelatedNote {
  id: string;
  title: string;
  score: number;
  preview: string;
}

export interface PanelLists {
  related: RelatedNote[];
  backlinks: NoteSummary[];
}

export const RELATED_COUNT = 5;

export async function loadPanelLists(
  api: Pick<CommandApi, 'relatedNotes' | 'getBacklinks'>,
  noteId: string,
): Promise<PanelLists> {
  const [related, backlinks] = await Promise.all([
    api.relatedNotes(noteId, RELATED_COUNT).then(
      (list) => (Array.isArray(list) ? (list as RelatedNote[]) : []),
      () => [],
    ),
    api.getBacklinks(noteId).then(
      (list) => (Array.isArray(list) ? list : []),
      () => [],
    ),
  ]);
  return { related, backlinks };
}

/** A similarity score as the panel shows it: 0.4567 -> "46%". */
export function scorePercent(score: number): string {
  return `${Math.round(score * 100)}%`;
}

/** A preview on one line. */
export function oneLine(text: string): string {
  return text.replace(/\r?\n|\r/g, ' ');
}
