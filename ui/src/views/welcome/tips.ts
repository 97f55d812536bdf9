// The start-up tip: which tip a start shows, where the next one is remembered,
// and whether a start shows one at all.
import { PRODUCT_NAME } from '../../version';

export const TIPS: readonly string[] = [
  'Press Ctrl+Shift+D to dictate straight into the current note — transcription runs fully offline, on this machine.',
  'Hold the push-to-talk hotkey (default Ctrl+Shift+Space) in any app and release: the transcript lands in your Inbox note. Configure it in Settings → Dictation.',
  'Ctrl+K opens the quick switcher — jump to any note by name without touching the mouse.',
  'Ctrl+P prints the current note, and the ⋯ menu beside the title exports it as PDF, Markdown or a standalone HTML file.',
  'Copy as… in the ⋯ menu copies a note (or just your selection) as rich HTML — paste into Word or an email with tables, images and formatting intact.',
  'Link notes by typing [[ around a title. Everything that links back shows up in the Related panel.',
  "Paste screenshots and images straight into a note — they're stored next to your markdown files in a per-note attachments folder.",
  'Point your notes folder at OneDrive, Dropbox or Google Drive (Settings → General) and your notes sync between devices as plain .md files.',
  'Change the editor font in Settings → General — or select some text and give just that text its own font and color from the toolbar.',
  `Every note is mirrored as a plain markdown file on disk, always — your notes are never locked into ${PRODUCT_NAME}.`,
];

/** The local-storage key holding the index of the tip the next start shows. */
export const TIP_INDEX_KEY = 'tarnwick-tip-index';

/** How long after the settings first load the tip appears. */
export const TIP_DELAY_MS = 600;

/** The tip index a stored text names: any finite number is folded into range, anything else is the first tip. */
export function tipIndexFrom(stored: string | null): number {
  const value = Number(stored ?? 0);
  if (!Number.isFinite(value)) return 0;
  return Math.abs(Math.trunc(value)) % TIPS.length;
}

export function nextTipIndex(index: number): number {
  return (index + 1) % TIPS.length;
}

/**
 * Whether this start shows a tip, judged once from the settings as first loaded:
 * never over the welcome screen or the crash-report question, nor on the start
 * where either was first answered, nor when the user turned tips off.
 */
export function tipDueAtStart(settings: Record<string, unknown>): boolean {
  return (
    settings.onboarding_done === true && settings.crash_prompt_done === true && settings.show_startup_tips !== false
  );
}

export function readTipIndex(storage: Pick<Storage, 'getItem'>): number {
  try {
    return tipIndexFrom(storage.getItem(TIP_INDEX_KEY));
  } catch {
    return 0;
  }
}

export function storeTipIndex(storage: Pick<Storage, 'setItem'>, index: number): void {
  try {
    storage.setItem(TIP_INDEX_KEY, String(index));
  } catch {
    // Storage may be unavailable (private mode, quota); the tip order then starts over.
  }
}
