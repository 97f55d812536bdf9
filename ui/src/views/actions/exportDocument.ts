// Pure text rules of a note's print and export markup. Everything that comes
// from the user (title, stamp) is escaped here; the note body is the editor's
// own HTML, which the schema rendered and therefore holds no script.

/** Escapes text for HTML element content and double-quoted attribute values. */
export function escapeHtml(text: string): string {
  return text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;').replaceAll('"', '&quot;');
}

/** A note title as a file name: characters file systems refuse are dropped. */
export function safeFileName(title: string): string {
  const name = title.replace(/[<>:"/\\|?*]/g, '').trim();
  return name === '' ? 'Untitled' : name;
}

export const EXPORT_STYLESHEET = [
  'body { max-width: 52rem; margin: 2rem auto; padding: 0 1.5rem; font-family: "Segoe UI", system-ui, sans-serif; font-size: 15px; line-height: 1.65; color: #1c1e21; background: #fff; }',
  'h1, h2, h3, h4, h5, h6 { color: #2952cc; margin: 0.7em 0 0.25em; }',
  'body > h1 { font-size: 1.7em; margin-top: 0; }',
  '.stamp { font-size: 12px; font-style: italic; color: #6b7280; border-bottom: 1px solid #e5e7eb; padding-bottom: 8px; margin-bottom: 16px; }',
  'p { margin: 0.2em 0; }',
  'a { color: #1a5fd0; }',
  'code { font-family: Consolas, monospace; font-size: 0.9em; color: #256029; background: rgba(0,0,0,0.06); padding: 1px 4px; border-radius: 4px; }',
  'pre { background: rgba(0,0,0,0.05); border-radius: 6px; padding: 0.6em 0.8em; white-space: pre-wrap; }',
  'pre code { background: none; padding: 0; }',
  'blockquote { border-left: 3px solid rgba(0,0,0,0.2); margin: 0.4em 0; padding-left: 0.8em; color: #5a6472; font-style: italic; }',
  'ul, ol { padding-left: 1.5em; margin: 0.2em 0; }',
  'ul[data-type="taskList"] { list-style: none; padding-left: 0.25em; }',
  'ul[data-type="taskList"] li { display: flex; gap: 0.45em; }',
  'mark { background: #fde047; padding: 0 1px; border-radius: 2px; }',
  'mark[data-color="#000000"], mark[data-color="#374151"], mark[data-color="#6b7280"] { color: #f9fafb; }',
  'img { max-width: 100%; }',
  'table { border-collapse: collapse; width: 100%; margin: 0.5em 0; }',
  'th, td { border: 1px solid #9ca3af; padding: 4px 10px; vertical-align: top; }',
  'th { background: rgba(0,0,0,0.05); text-align: left; }',
  'hr { border: none; border-top: 1px solid #d1d5db; margin: 0.7em 0; }',
].join('\n');

/** The standalone HTML file of a note: escaped title and stamp around the note's HTML. */
export function htmlExportDocument(title: string, stamp: string, noteHtml: string): string {
  const escapedTitle = escapeHtml(title);
  const lines = [
    '<!doctype html>',
    '<html lang="en">',
    '<head>',
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<title>${escapedTitle}</title>`,
    `<style>${EXPORT_STYLESHEET}</style>`,
    '</head>',
    '<body>',
    `<h1>${escapedTitle}</h1>`,
  ];
  if (stamp) lines.push(`<div class="stamp">${escapeHtml(stamp)}</div>`);
  lines.push(`<main>${noteHtml}</main>`, '</body>', '</html>');
  return lines.join('\n') + '\n';
}

/** The inner markup of the print root: heading, optional stamp, then the note. */
export function printRootMarkup(title: string, stamp: string, noteHtml: string): string {
  const stampDiv = stamp ? `<div class="print-stamp">${escapeHtml(stamp)}</div>` : '';
  return `<h1>${escapeHtml(title)}</h1>${stampDiv}<div class="tiptap">${noteHtml}</div>`;
}

/** Whether an image source is one of our own attachment URLs (same origin, attachment route). */
export function isOwnAttachmentUrl(src: string, pageOrigin: string): boolean {
  let url: URL;
  try {
    url = new URL(src, pageOrigin);
  } catch {
    return false;
  }
  return url.origin === pageOrigin && url.pathname.startsWith('/attachment/');
}
