// @vitest-environment jsdom
import type { Editor } from '@tiptap/core';
import { describe, expect, it } from 'vitest';
import { buildEditorExtensions, getNoteMarkdown } from './extensions';
import { findMatches, searchStateOf } from './searchReplace';
import { editorsDestroyedAfterEach } from './testEditors';

const makeEditor = editorsDestroyedAfterEach();
const editorWith = (body: string) => makeEditor({ extensions: buildEditorExtensions(), content: body });
const texts = (e: Editor) => searchStateOf(e.state).results.map((r) => e.state.doc.textBetween(r.from, r.to));
const selected = (e: Editor) => e.state.doc.textBetween(e.state.selection.from, e.state.selection.to);

describe('matching', () => {
  it.each([
    ['a query repeated twice in a row', 'abab', 'ab', false, 2],
    ['equal letters do not overlap', 'aaaa', 'aa', false, 2],
    ['any letter case by default', 'Cat cat CAT', 'cat', false, 3],
    ['match case', 'Cat cat CAT', 'cat', true, 1],
    ['a word split by bold is not found', 'foo**bar**', 'foobar', false, 0],
    ['an empty query finds nothing', 'abc', '', false, 0],
  ])('%s', (_case, body, query, caseSensitive, count) => {
    expect(findMatches(editorWith(body).state.doc, query, caseSensitive)).toHaveLength(count);
  });
});

describe('commands', () => {
  it('Enter selects the first match, Shift+Enter right after a query the last, both wrap', () => {
    const e = editorWith('one two one three one');
    e.commands.setSearch('one', false);
    e.commands.findNext(true);
    expect(searchStateOf(e.state).current).toBe(2);
    e.commands.findNext();
    expect(searchStateOf(e.state).current).toBe(0);
    expect(selected(e)).toBe('one');
    e.commands.setSearch('one ', false);
    e.commands.findNext();
    expect(searchStateOf(e.state).current).toBe(0);
  });

  it('Replace before any Next replaces the first match and then walks on in order', () => {
    const e = editorWith('x1 x2 x3');
    e.commands.setSearch('x', false);
    e.commands.replaceCurrent('y');
    expect(getNoteMarkdown(e)).toBe('y1 x2 x3');
    e.commands.replaceCurrent('y');
    expect(getNoteMarkdown(e)).toBe('y1 y2 x3');
    expect(texts(e)).toEqual(['x']);
  });

  it('Replace All with text containing the query ends and is one undo step', () => {
    const e = editorWith('cat and cat');
    e.commands.setSearch('cat', false);
    expect(e.commands.replaceAllMatches('catcat')).toBe(true);
    expect(getNoteMarkdown(e)).toBe('catcat and catcat');
    e.commands.undo();
    expect(getNoteMarkdown(e)).toBe('cat and cat');
    expect(e.commands.replaceAllMatches('zzz')).toBe(true);
    e.commands.setSearch('nothing', false);
    expect(e.commands.replaceAllMatches('x')).toBe(false);
    expect(e.commands.findNext()).toBe(false);
  });

  it('edits with the bar open keep the results right: typed matches appear, broken ones go', () => {
    const e = editorWith('alpha\n\nbeta\n\ngamma alpha');
    e.commands.setSearch('alpha', false);
    expect(searchStateOf(e.state).results).toHaveLength(2);
    // Type a new match in the middle paragraph and break the first one.
    e.commands.insertContentAt(e.state.doc.child(0).nodeSize + 1, 'alpha ');
    e.commands.insertContentAt(2, 'X');
    const { results } = searchStateOf(e.state);
    expect(results).toEqual(findMatches(e.state.doc, 'alpha', false));
    expect(texts(e)).toEqual(['alpha', 'alpha']);
    expect(e.view.dom.querySelectorAll('.search-match')).toHaveLength(2);
  });

  it('clearing the search removes the highlights', () => {
    const e = editorWith('abc abc');
    e.commands.setSearch('abc', false);
    e.commands.findNext();
    expect(e.view.dom.querySelectorAll('.search-match-current')).toHaveLength(1);
    e.commands.clearSearch();
    expect(e.view.dom.querySelectorAll('.search-match')).toHaveLength(0);
  });
});
