// A note's stored content: an optional date-stamp header, which the editor keeps
// apart and never touches, followed by the Markdown body it edits. Pure text
// rules, no editor needed.

const HEADER =
  /^\*(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), [A-Za-z]+ \d{1,2}, \d{4} · \d{1,2}:\d{2} [AP]M\*\n\n(?:---|\*\*\*|___)(?:\n\n?|$)/;
const STAMP_IN_HEADER = /^\*([^*\n]+)\*/;
const STAMP_OF_CONTENT =
  /^\*((?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), [A-Za-z]+ \d{1,2}, \d{4} · \d{1,2}:\d{2} [AP]M)\*\n\n(?:---|\*\*\*|___)(?:\n\n?|$)/;

export interface SplitContent {
  header: string;
  body: string;
}

export function splitContent(content: string): SplitContent {
  const match = HEADER.exec(content);
  const header = match ? match[0] : '';
  return { header, body: content.slice(header.length) };
}

/** The date and time shown above the editor: the header's first italic run. */
export function stampText(header: string): string {
  return STAMP_IN_HEADER.exec(header)?.[1] ?? '';
}

/** The date and time of a whole stored content, for print and export; empty without a header. */
export function contentStampText(content: string): string {
  return STAMP_OF_CONTENT.exec(content)?.[1] ?? '';
}

/**
 * The stored body from the serialiser's output: doubled brackets restored (so
 * wiki-links stay as typed) and trailing blank space dropped.
 */
export function storedBody(serialised: string): string {
  return serialised.replaceAll('\\[\\[', '[[').replaceAll('\\]\\]', ']]').replace(/[ \t\n]+$/, '');
}

const RGB = /^rgb\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*\)$/;

/** A colour as stored: the browser's rgb(r, g, b) form becomes #rrggbb, anything else stays. */
export function storedColor(value: string): string {
  const match = RGB.exec(value);
  if (!match) return value;
  const channels = match.slice(1).map(Number);
  if (channels.some((channel) => channel > 255)) return value;
  return `#${channels.map((channel) => channel.toString(16).padStart(2, '0')).join('')}`;
}

/** Escapes an attribute value written into stored HTML. */
export function attributeText(value: string): string {
  return value.replaceAll('&', '&amp;').replaceAll('"', '&quot;').replaceAll('<', '&lt;');
}
