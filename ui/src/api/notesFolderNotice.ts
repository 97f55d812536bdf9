// The core's word that note files cannot be written into the notes folder (a
// read-only or full disk, a removed drive). The core sends it once for a spell
// of failed writes, not once per save; the notes stay saved in the app, and
// their files are written again when the folder can be written.
export const NOTES_DIR_UNWRITABLE = 'notes-dir:unwritable';

/** The toast for the event's payload {dir, error}; null for a payload of another shape. */
export function notesFolderNotice(payload: unknown): string | null {
  const { dir, error } = (payload ?? {}) as { dir?: unknown; error?: unknown };
  if (typeof dir !== 'string' || typeof error !== 'string') return null;
  return `Can't write to the notes folder ${dir}: ${error}. Your notes are saved in the app; their files are written once the folder can be written again.`;
}
