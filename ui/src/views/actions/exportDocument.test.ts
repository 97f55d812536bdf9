import { describe, expect, it } from 'vitest';
import { EXPORT_STYLESHEET, htmlExportDocument, isOwnAttachmentUrl, printRootMarkup, safeFileName } from './exportDocument';

const HOSTILE_TITLE = '<script>alert("x")</script> & co';
const ESCAPED_TITLE = '&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; co';

describe('safe file names', () => {
  it.each([
    ['Plain title', 'Plain title'],
    ['  a/b\\c:d*e?f"g<h>i|j  ', 'abcdefghij'],
    ['<>:"/\\|?*', 'Untitled'],
    ['   ', 'Untitled'],
    ['Réunion: 2025/07', 'Réunion 202507'],
  ])('%j -> %j', (title, expected) => {
    expect(safeFileName(title)).toBe(expected);
  });
});

describe('the HTML export document', () => {
  it('is the fixed document around the note, byte for byte, with a stamp', () => {
    const doc = htmlExportDocument('Trip & plans', 'Friday, July 4, 2025 · 9:05 AM', '<p>Hello <strong>world</strong></p>');
    expect(doc).toBe(
      [
        '<!doctype html>',
        '<html lang="en">',
        '<head>',
        '<meta charset="utf-8">',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        '<title>Trip &amp; plans</title>',
        `<style>${EXPORT_STYLESHEET}</style>`,
        '</head>',
        '<body>',
        '<h1>Trip &amp; plans</h1>',
        '<div class="stamp">Friday, July 4, 2025 · 9:05 AM</div>',
        '<main><p>Hello <strong>world</strong></p></main>',
        '</body>',
        '</html>',
        '',
      ].join('\n'),
    );
  });

  it('goes from the heading straight to the main element without a stamp', () => {
    const doc = htmlExportDocument('T', '', '<p>x</p>');
    expect(doc).toContain('<h1>T</h1>\n<main><p>x</p></main>\n');
    expect(doc).not.toContain('class="stamp"');
  });

  it('escapes the title and stamp so they never become markup', () => {
    const doc = htmlExportDocument(HOSTILE_TITLE, '<b>stamp</b>', '<p>body</p>');
    expect(doc).toContain(`<title>${ESCAPED_TITLE}</title>`);
    expect(doc).toContain(`<h1>${ESCAPED_TITLE}</h1>`);
    expect(doc).toContain('<div class="stamp">&lt;b&gt;stamp&lt;/b&gt;</div>');
    expect(doc).not.toContain('<script');
  });

  it('carries every rule of the export stylesheet in order', () => {
    const selectors = EXPORT_STYLESHEET.split('\n').map((rule) => rule.slice(0, rule.indexOf(' {')));
    expect(selectors).toEqual([
      'body', 'h1, h2, h3, h4, h5, h6', 'body > h1', '.stamp', 'p', 'a', 'code', 'pre', 'pre code', 'blockquote',
      'ul, ol', 'ul[data-type="taskList"]', 'ul[data-type="taskList"] li', 'mark',
      'mark[data-color="#000000"], mark[data-color="#374151"], mark[data-color="#6b7280"]', 'img', 'table', 'th, td',
      'th', 'hr',
    ]);
  });
});

describe('the print root', () => {
  it('escapes the title and stamp and wraps the editor HTML', () => {
    expect(printRootMarkup(HOSTILE_TITLE, 'a<b', '<p>x</p>')).toBe(
      `<h1>${ESCAPED_TITLE}</h1><div class="print-stamp">a&lt;b</div><div class="tiptap"><p>x</p></div>`,
    );
    expect(printRootMarkup('T', '', '<p>x</p>')).toBe('<h1>T</h1><div class="tiptap"><p>x</p></div>');
  });
});

describe('own attachment URLs', () => {
  const origin = 'http://127.0.0.1:47615';
  it.each([
    ['/attachment/attachments/Trip/a.png', true],
    ['http://127.0.0.1:47615/attachment/attachments/Trip/a.png', true],
    ['http://127.0.0.1:9999/attachment/attachments/Trip/a.png', false],
    ['https://example.com/attachment/a.png', false],
    ['http://attachment.localhost/a.png', false],
    ['/assets/logo.png', false],
    ['data:image/png;base64,AAAA', false],
  ])('%s -> %s', (src, own) => {
    expect(isOwnAttachmentUrl(src, origin)).toBe(own);
  });
});
