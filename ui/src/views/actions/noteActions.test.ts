// @vitest-environment jsdom
import type { Editor } from '@tiptap/core';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../bridge/standIn').then((m) => m.standInBridge));

import { setActiveEditor } from '../../api/activeEditor';
import { standIn as bridge } from '../../bridge/standIn';
import { buildEditorExtensions, getNoteMarkdown } from '../../editor/extensions';
import { editorsDestroyedAfterEach } from '../../editor/testEditors';
import { copyAs } from './noteActions';

const STORED = '_Monday 3 March 2025, 09:00_\n\nHello **world** and [[Orchard]]';

describe('copy as Markdown', () => {
  const makeEditor = editorsDestroyedAfterEach();
  const editorWith = (html: string) => makeEditor({ extensions: buildEditorExtensions(() => []), content: html });
  afterEach(() => {
    setActiveEditor(null);
    bridge.calls.length = 0;
  });

  /** The editor's positions of the first and last character of `text`, as a selection's ends. */
  const spanOf = (e: Editor, text: string) => {
    let from = -1;
    e.state.doc.descendants((node, pos) => {
      if (from >= 0 || !node.isTextblock) return;
      const at = node.textContent.indexOf(text);
      if (at >= 0) from = pos + 1 + at;
    });
    return { from, to: from + text.length };
  };
  const copied = () => bridge.calls.filter((call) => call.cmd === 'plugin:clipboard|write_text').map((call) => call.args.text);

  it.each([
    ['a bold word inside a paragraph keeps its mark', '<p>Hello <strong>world</strong> again</p>', 'world', '**world**'],
    ['part of a heading keeps its mark', '<h2>Big <em>news</em> today</h2>', 'Big news', 'Big *news*'],
    ['a wiki-link inside a sentence stays a link', '<p>See [[Orchard]] soon</p>', '[[Orchard]]', '[[Orchard]]'],
    ['a word inside a list item is the word alone', '<ul><li><p>alpha</p></li><li><p>beta</p></li></ul>', 'alpha', 'alpha'],
  ])('%s', async (_case, html, selected, expected) => {
    const editor = editorWith(html);
    setActiveEditor(editor);
    const { from, to } = spanOf(editor, selected);
    editor.commands.setTextSelection({ from, to });
    expect(await copyAs('markdown', STORED)).toBe('Selection copied as Markdown');
    expect(copied()).toEqual([expected]);
  });

  it('copies the stored content with its date stamp when nothing is selected', async () => {
    const editor = editorWith('<p>Hello <strong>world</strong></p>');
    setActiveEditor(editor);
    expect(await copyAs('markdown', STORED)).toBe('Note copied as Markdown');
    expect(copied()).toEqual([STORED]);
  });

  it('copies across blocks as the note would store those blocks', async () => {
    const list = '<ul><li><p>alpha</p></li><li><p>beta</p></li></ul>';
    const editor = editorWith(`<p>one <strong>two</strong></p>${list}`);
    setActiveEditor(editor);
    editor.commands.setTextSelection({ from: spanOf(editor, 'two').from, to: spanOf(editor, 'beta').to });
    await copyAs('markdown', STORED);
    const sameBlocks = editorWith(`<p><strong>two</strong></p>${list}`);
    expect(copied()).toEqual([getNoteMarkdown(sameBlocks)]);
    expect(copied()[0]).toMatch(/^\*\*two\*\*\n\n- alpha\n/);
  });
});
