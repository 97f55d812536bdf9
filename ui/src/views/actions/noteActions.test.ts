// @vitest-environment jsdom
import type { Editor } from '@tiptap/core';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../bridge/standIn').then((m) => m.standInBridge));

import * as activeEditor from '../../api/activeEditor';
import { deferred } from '../../api/testing';
import { standIn as bridge } from '../../bridge/standIn';
import { buildEditorExtensions, getNoteMarkdown } from '../../editor/extensions';
import { editorsDestroyedAfterEach } from '../../editor/testEditors';
import { copyAs, exportPdf, printNote } from './noteActions';

const STORED = '_Monday 3 March 2025, 09:00_\n\nHello **world** and [[Orchard]]';

describe('copy as Markdown', () => {
  const makeEditor = editorsDestroyedAfterEach();
  const editorWith = (html: string) => makeEditor({ extensions: buildEditorExtensions(() => []), content: html });
  afterEach(() => {
    activeEditor.setActiveEditor(null);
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
    activeEditor.setActiveEditor(editor);
    const { from, to } = spanOf(editor, selected);
    editor.commands.setTextSelection({ from, to });
    expect(await copyAs('markdown', STORED)).toBe('Selection copied as Markdown');
    expect(copied()).toEqual([expected]);
  });

  it('copies the stored content with its date stamp when nothing is selected', async () => {
    const editor = editorWith('<p>Hello <strong>world</strong></p>');
    activeEditor.setActiveEditor(editor);
    expect(await copyAs('markdown', STORED)).toBe('Note copied as Markdown');
    expect(copied()).toEqual([STORED]);
  });

  it('copies across blocks as the note would store those blocks', async () => {
    const list = '<ul><li><p>alpha</p></li><li><p>beta</p></li></ul>';
    const editor = editorWith(`<p>one <strong>two</strong></p>${list}`);
    activeEditor.setActiveEditor(editor);
    editor.commands.setTextSelection({ from: spanOf(editor, 'two').from, to: spanOf(editor, 'beta').to });
    await copyAs('markdown', STORED);
    const sameBlocks = editorWith(`<p><strong>two</strong></p>${list}`);
    expect(copied()).toEqual([getNoteMarkdown(sameBlocks)]);
    expect(copied()[0]).toMatch(/^\*\*two\*\*\n\n- alpha\n/);
  });
});

const NO_WINDOW = 'this needs the desktop window — start Vantiro without --headless';

const printRoots = () => [...document.querySelectorAll('#print-root')].map((root) => root.querySelector('h1')?.textContent);
const argsOf = (cmd: string) => bridge.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** Lets pending promise chains run until `check` holds (bounded, never a fixed wait). */
async function until(check: () => boolean) {
  for (let round = 0; round < 200 && !check(); round += 1) await settle();
  expect(check()).toBe(true);
}

/** The print and export cases stand in for the open editor and answer the bridge themselves. */
function withStandInEditor() {
  beforeEach(() => {
    bridge.handlers = {};
    bridge.calls = [];
    vi.spyOn(activeEditor, 'getActiveEditor').mockReturnValue({ getHTML: () => '<p>body</p>' } as unknown as Editor);
  });
  afterEach(() => vi.restoreAllMocks());
}

describe('the print content', () => {
  withStandInEditor();

  it.each([
    ['succeeds', (job: ReturnType<typeof deferred<null>>) => job.resolve(null)],
    ['fails', (job: ReturnType<typeof deferred<null>>) => job.reject('PDF rendering failed — is the file open elsewhere?')],
  ])('stays the first note while it prints, and the second export waits until the first %s', async (_case, end) => {
    const answers = ['/tmp/a.pdf', '/tmp/b.pdf'];
    const jobs = [deferred<null>(), deferred<null>()];
    bridge.handlers['plugin:dialog|save'] = () => answers.shift();
    bridge.handlers.export_pdf = () => jobs[argsOf('export_pdf').length - 1].promise;

    const first = exportPdf('First', '');
    await until(() => argsOf('export_pdf').length === 1);
    const second = exportPdf('Second', '');
    const settledFirst = first.then(
      () => 'done',
      () => 'failed',
    );
    await until(() => argsOf('plugin:dialog|save').length === 2);
    for (let round = 0; round < 10; round += 1) await settle();
    expect(argsOf('export_pdf')).toEqual([{ dest: '/tmp/a.pdf' }]);
    expect(printRoots()).toEqual(['First']);

    end(jobs[0]);
    await settledFirst;
    await until(() => argsOf('export_pdf').length === 2);
    expect(argsOf('export_pdf')[1]).toEqual({ dest: '/tmp/b.pdf' });
    expect(printRoots()).toEqual(['Second']);

    jobs[1].resolve(null);
    await expect(second).resolves.toBe('Exported /tmp/b.pdf');
    expect(printRoots()).toEqual([]);
  });

  it('a print waits for an export that is printing', async () => {
    const job = deferred<null>();
    bridge.handlers['plugin:dialog|save'] = () => '/tmp/a.pdf';
    bridge.handlers.export_pdf = () => job.promise;
    const printed: Array<Array<string | null | undefined>> = [];
    vi.spyOn(window, 'print').mockImplementation(() => void printed.push(printRoots()));

    const exported = exportPdf('Exported', '');
    await until(() => argsOf('export_pdf').length === 1);
    const print = printNote('Printed', '');
    for (let round = 0; round < 10; round += 1) await settle();
    expect(printed).toEqual([]);
    job.resolve(null);
    await Promise.all([exported, print]);
    expect(printed).toEqual([['Printed']]);
  });
});

describe('PDF export in a browser tab', () => {
  withStandInEditor();

  it('says it needs the desktop window instead of asking for a path', async () => {
    bridge.handlers['plugin:dialog|save'] = () => Promise.reject(NO_WINDOW);
    await expect(exportPdf('Note', '')).rejects.toBe(NO_WINDOW);
    expect(bridge.calls.map((call) => call.cmd)).toEqual(['plugin:dialog|save']);
    expect(printRoots()).toEqual([]);
  });
});
