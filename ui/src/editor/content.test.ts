// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { contentStampText, splitContent, stampText, storedColor } from './content';
import { buildEditorExtensions, getNoteMarkdown } from './extensions';
import { editorsDestroyedAfterEach } from './testEditors';

const STAMP = '*Friday, July 4, 2025 · 9:05 AM*';

describe('date-stamp header', () => {
  it.each([
    ['a new note', `${STAMP}\n\n---\n\n`, `${STAMP}\n\n---\n\n`, ''],
    ['a note with a body', `${STAMP}\n\n---\n\nHello`, `${STAMP}\n\n---\n\n`, 'Hello'],
    ['rule "***"', `${STAMP}\n\n***\n\nx`, `${STAMP}\n\n***\n\n`, 'x'],
    ['rule "___" and one line feed', `${STAMP}\n\n___\nx`, `${STAMP}\n\n___\n`, 'x'],
    ['rule at the very end', `${STAMP}\n\n---`, `${STAMP}\n\n---`, ''],
    ['three line feeds keep the third in the body', `${STAMP}\n\n---\n\n\nx`, `${STAMP}\n\n---\n\n`, '\nx'],
    ['a weekday in lower case', '*friday, July 4, 2025 · 9:05 AM*\n\n---\n\nx', '', '*friday, July 4, 2025 · 9:05 AM*\n\n---\n\nx'],
    ['a 24-hour time', '*Friday, July 4, 2025 · 21:05*\n\n---\n\nx', '', '*Friday, July 4, 2025 · 21:05*\n\n---\n\nx'],
    ['a no-break space before PM', '*Friday, July 4, 2025 · 9:05\u202fPM*\n\n---\n\n', '', '*Friday, July 4, 2025 · 9:05\u202fPM*\n\n---\n\n'],
    ['no blank line before the rule', `${STAMP}\n---\n\n`, '', `${STAMP}\n---\n\n`],
    ['a stamp further down', `x\n${STAMP}\n\n---\n\n`, '', `x\n${STAMP}\n\n---\n\n`],
  ])('%s', (_case, content, header, body) => {
    expect(splitContent(content)).toEqual({ header, body });
    expect(header + body).toBe(content);
  });

  it('shows the date and time without the asterisks', () => {
    expect(stampText(`${STAMP}\n\n---\n\n`)).toBe('Friday, July 4, 2025 · 9:05 AM');
    expect(contentStampText(`${STAMP}\n\n---\n\nbody`)).toBe('Friday, July 4, 2025 · 9:05 AM');
    expect(contentStampText('*not a stamp*\n\n---\n\n')).toBe('');
  });
});

describe('colours', () => {
  it.each([
    ['rgb(253, 224, 71)', '#fde047'],
    ['rgb(0,0,0)', '#000000'],
    ['#fde047', '#fde047'],
    ['red', 'red'],
    ['rgba(1, 2, 3, 0.5)', 'rgba(1, 2, 3, 0.5)'],
    ['rgb(300, 0, 0)', 'rgb(300, 0, 0)'],
  ])('%s is stored as %s', (value, stored) => {
    expect(storedColor(value)).toBe(stored);
  });
});

const makeEditor = editorsDestroyedAfterEach();
const load = (markdown: string) => makeEditor({ extensions: buildEditorExtensions(), content: markdown });

const roundTrip = (markdown: string) => getNoteMarkdown(load(markdown));

describe('stored Markdown', () => {
  it.each([
    ['a paragraph', 'Hello world'],
    ['headings', '# One\n\n## Two\n\n### Three'],
    ['marks', '**bold** *italic* ~~gone~~ `code`'],
    ['a tight bullet list', '- one\n- two\n  - nested'],
    ['a tight numbered list', '1. one\n2. two'],
    ['a task list', '- [ ] open\n- [x] done'],
    ['a quote', '> quoted'],
    ['a code block', '```\nlet x = 1;\n```'],
    ['a rule between paragraphs', 'above\n\n---\n\nbelow'],
    ['a link', '[site](https://example.com)'],
    ['a hard break', 'two\nwords'],
    ['a wiki-link', 'see [[Project plan|the plan]] now'],
    ['a highlight with a colour', 'a <mark data-color="#fde047" style="background-color: #fde047">marked</mark> word'],
    ['a highlight without a colour', '<mark>plain</mark>'],
    ['coloured text', '<span style="color: #dc2626">red</span>'],
    ['a font family', '<span style="font-family: serif">old</span>'],
    ['underline', '<u>under</u>'],
    ['a pipe table', '| a | b |\n| --- | --- |\n| 1 | 2 |'],
    ['an image without a width', '![a cat](attachments/Cats/cat.png)'],
    ['an image with a width', '<img src="attachments/Cats/cat.png" alt="say &quot;hi&quot;" width="320">'],
  ])('%s does not change a byte', (_case, markdown) => {
    expect(roundTrip(markdown)).toBe(markdown);
  });

  it.each([
    ['trailing blank lines and spaces', 'text\n\n  \n\t\n', 'text'],
    ['a single bracket pair around a number', 'item [1] here', 'item \\[1\\] here'],
    ['a paragraph ending in two hard breaks', 'end<br><br>', 'end'],
    ['a highlight in the rgb form', '<mark data-color="rgb(253, 224, 71)">x</mark>',
      '<mark data-color="#fde047" style="background-color: #fde047">x</mark>'],
    ['whitespace at a mark edge moves outside', 'a<u> b </u>c', 'a <u>b</u> c'],
    ['a star bullet becomes a dash', '* one\n* two', '- one\n- two'],
    ['an image width that is not a positive integer', '<img src="x.png" width="-4">', '![](x.png)'],
    ['an image source with parentheses', '![p](a(1).png)', '![p](a\\(1\\).png)'],
    ['a table ending the document', '| a |\n| --- |\n| 1 |', '| a |\n| --- |\n| 1 |'],
  ])('%s', (_case, markdown, stored) => {
    expect(roundTrip(markdown)).toBe(stored);
  });

  it('keeps a hard break inside a table cell on the row', () => {
    const stored = roundTrip('| a |\n| --- |\n| one<br>two |');
    expect(stored).toBe('| a |\n| --- |\n| one<br>two |');
  });

  it('reads back a hard break as a hard break', () => {
    const doc = load('two\nwords').getJSON();
    expect(doc.content?.[0].content?.map((node) => node.type)).toEqual(['text', 'hardBreak', 'text']);
  });

  it('reads a font family without its quotes', () => {
    const json = JSON.stringify(load('<span style="font-family: &quot;Segoe UI&quot;">x</span>').getJSON());
    expect(json).toContain('"fontFamily":"Segoe UI"');
  });

  it('keeps an empty paragraph after a final table, without reporting an edit', async () => {
    let edits = 0;
    const table = makeEditor({ extensions: buildEditorExtensions(), content: '| a |\n| --- |\n| 1 |', onUpdate: () => edits++ });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(table.state.doc.lastChild?.type.name).toBe('paragraph');
    expect(getNoteMarkdown(table)).toBe('| a |\n| --- |\n| 1 |');
    expect(edits).toBe(0);
  });

  it('an image held inline as a data URL is shown from it and kept byte for byte when the note is edited', () => {
    const dot = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    const typed = load(`Before ![dot](${dot}) after`);
    typed.commands.insertContentAt(typed.state.doc.content.size - 1, '!');
    expect(getNoteMarkdown(typed)).toBe(`Before ![dot](${dot}) after!`);
    expect(typed.view.dom.querySelector('img')?.getAttribute('src')).toBe(dot);
  });

  it('markup typed as text stays text', () => {
    const typed = load('');
    typed.commands.insertContent({ type: 'text', text: '<img src=x onerror=alert(1)>' });
    const stored = getNoteMarkdown(typed);
    expect(stored).toBe('&lt;img src=x onerror=alert(1)&gt;');
    expect(load(stored).getText()).toBe('<img src=x onerror=alert(1)>');
  });
});
