// Texts and numbers of the dictation views, kept apart from the components so
// the rules can be checked without rendering.

export const METER_BARS = 12;

/** Lit bars of the level meter: full at a level of 0.25, halves rounded up. */
export function litBars(level: number): number {
  return Math.max(0, Math.min(METER_BARS, Math.round((level / 0.25) * METER_BARS)));
}

const pad2 = (value: number) => String(value).padStart(2, '0');

/** Whole seconds since the take started, as mm:ss (minutes continue past 59). */
export function elapsedText(startedAt: number | null, now: number): string {
  if (startedAt === null) return '00:00';
  const seconds = Math.max(0, Math.floor((now - startedAt) / 1000));
  return `${pad2(Math.floor(seconds / 60))}:${pad2(seconds % 60)}`;
}

/** A recording's length as m:ss, from its rounded number of seconds. */
export function durationText(durationMs: number): string {
  const seconds = Math.round(durationMs / 1000);
  return `${Math.floor(seconds / 60)}:${pad2(seconds % 60)}`;
}
