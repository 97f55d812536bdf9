// @vitest-environment jsdom
import type { Editor } from '@tiptap/core';
import { describe, expect, it, vi } from 'vitest';
import { buildEditorExtensions, getNoteMarkdown } from './extensions';
import { editorsDestroyedAfterEach } from './testEditors';
import { MAX_SUGGESTIONS, pickWikilink, wikilinkAt, wikilinkItems } from './wikilinks';

const TITLES: Array<[string, string]> = [
  ['1', 'Orchard'],
  ['2', 'Garden plans'],
  ['3', 'The ORCHESTRA'],
  ['4', 'Shopping'],
  ['5', 'Porch repairs'],
];

describe('wiki-link suggestions', () => {
  it.each([
    ['orc', ['Orchard', 'The ORCHESTRA', 'Porch repairs']],
    ['ORC', ['Orchard', 'The ORCHESTRA', 'Porch repairs']],
    ['n p', ['Garden plans']],
    ['', TITLES.map(([, title]) => title)],
    ['zzz', []],
  ])('query %j offers %j in source order', (query, expected) => {
    expect(wikilinkItems(TITLES, query)).toEqual(expected);
  });

  it('offers only the first twenty matches', () => {
    const many = Array.from({ length: 30 }, (_, i) => [`${i}`, `Note ${i}`] as [string, string]);
    const items = wikilinkItems(many, 'note');
    expect(items).toHaveLength(MAX_SUGGESTIONS);
    expect(items[0]).toBe('Note 0');
    expect(items[19]).toBe('Note 19');
  });
});

describe('picking and finding links in the editor', () => {
  const makeEditor = editorsDestroyedAfterEach();

  const editorWith = (body: string) => makeEditor({ extensions: buildEditorExtensions(() => TITLES), content: body });
  /** The document position just after the first occurrence of a text. */
  const after = (e: Editor, text: string) => {
    let found = -1;
    e.state.doc.descendants((node, pos) => {
      if (found < 0 && node.isText && node.text?.includes(text)) found = pos + node.text.indexOf(text) + text.length;
    });
    return found;
  };

  it('completes the link with closing brackets and stores it as typed', () => {
    const e = editorWith('See [[orc');
    pickWikilink(e, { from: after(e, 'See '), to: after(e, '[[orc') }, 'Orchard');
    expect(getNoteMarkdown(e)).toBe('See [[Orchard]]');
    expect(e.state.selection.from).toBe(after(e, ']]'));
  });

  it('reuses closing brackets already typed and leaves the cursor after them', () => {
    const e = editorWith('See [[orc]] now');
    pickWikilink(e, { from: after(e, 'See '), to: after(e, '[[orc') }, 'Orchard');
    expect(getNoteMarkdown(e)).toBe('See [[Orchard]] now');
    expect(e.state.selection.from).toBe(after(e, '[[Orchard]]'));
  });

  it.each([
    ['on the first "["', 'a [[Orchard]] b', 'a ', 'Orchard'],
    ['on the last "]"', 'a [[Orchard]] b', 'a [[Orchard]]', 'Orchard'],
    ['inside a labelled link', 'x [[ Garden plans |the garden]] y', 'x [[ Gar', 'Garden plans'],
    ['between two links', '[[Orchard]] and [[Shopping]]', '[[Orchard]] a', null],
    ['in plain text', 'no links here', 'no', null],
  ])('%s', (_case, body, before, expected) => {
    const e = editorWith(body);
    expect(wikilinkAt(e.state, after(e, before))).toBe(expected);
  });
});

describe('the suggestion popup while typing', () => {
  const makeEditor = editorsDestroyedAfterEach();

  const shownTitles = () => {
    const popup = document.querySelector<HTMLElement>('.wikilink-popup');
    if (!popup || popup.style.display === 'none') return [];
    return [...popup.querySelectorAll('.wikilink-popup-item')].map((item) => item.textContent);
  };
  const press = (e: Editor, key: string) => e.view.dom.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  const type = (e: Editor, text: string) => e.commands.insertContent({ type: 'text', text });

  it('hides on Escape and comes back with fresh titles as the user types on', async () => {
    const e = makeEditor({ extensions: buildEditorExtensions(() => TITLES), content: 'See' });
    e.commands.focus('end');
    type(e, ' [[or');
    await vi.waitFor(() => expect(shownTitles()).toEqual(['Orchard', 'The ORCHESTRA', 'Porch repairs']), { timeout: 10_000 });

    press(e, 'Escape');
    await vi.waitFor(() => expect(shownTitles()).toEqual([]), { timeout: 10_000 });

    type(e, 'che');
    await vi.waitFor(() => expect(shownTitles()).toEqual(['The ORCHESTRA']), { timeout: 10_000 });
    press(e, 'Enter');
    expect(getNoteMarkdown(e)).toBe('See [[The ORCHESTRA]]');
  });
});
