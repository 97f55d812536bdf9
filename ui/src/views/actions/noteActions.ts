// What the user does with a whole note besides editing it: print, export,
// copy, share. Each action takes the note's stored title and content and
// resolves with the message to show, or nothing.
import type { Editor } from '@tiptap/core';
import { DOMSerializer, Fragment, type Node as ProseMirrorNode } from '@tiptap/pm/model';
import { api, errorText } from '../../api';
import { getActiveEditor } from '../../api/activeEditor';
import { saveDialog, writeClipboardHtml, writeClipboardText } from '../../api/desktop';
import { contentStampText, storedBody } from '../../editor/content';
import { getNoteMarkdown } from '../../editor/extensions';
import { htmlExportDocument, isOwnAttachmentUrl, printRootMarkup, safeFileName } from './exportDocument';

export const NEEDS_RICH_EDITOR = 'Switch back from the source view first';

function richEditor(): Editor {
  const editor = getActiveEditor();
  if (!editor) throw new Error(NEEDS_RICH_EDITOR);
  return editor;
}

/**
 * The editor's HTML (its images already on the attachment route) as elements
 * parsed in an inert template, so nothing is requested before the caller wants it.
 */
function detached(html: string): HTMLElement {
  const template = document.createElement('template');
  template.innerHTML = html;
  const container = document.createElement('div');
  container.appendChild(template.content);
  return container;
}

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

/** Puts our own attachment images inside the markup as data URLs; any other image is left as it is. */
export async function inlineAttachmentImages(element: HTMLElement): Promise<void> {
  const origin = window.location.origin;
  const own = [...element.querySelectorAll('img')].filter((img) => isOwnAttachmentUrl(img.getAttribute('src') ?? '', origin));
  await Promise.all(
    own.map(async (img) => {
      try {
        const response = await fetch(new URL(img.getAttribute('src') ?? '', origin), { credentials: 'same-origin' });
        if (!response.ok) return;
        img.setAttribute('src', await readAsDataUrl(await response.blob()));
      } catch {
        // An image that cannot be read stays a link to the attachment.
      }
    }),
  );
}

async function imagesSettled(root: HTMLElement): Promise<void> {
  await Promise.all([...root.querySelectorAll('img')].map((img) => img.decode().catch(() => {})));
}

// The print content is one element of the page: a print or export that starts
// while another is printing waits for it, so neither replaces or removes the
// other's content mid-print.
let printing: Promise<unknown> = Promise.resolve();

function withPrintRoot<T>(title: string, content: string, run: () => Promise<T> | T): Promise<T> {
  const markup = printRootMarkup(title, contentStampText(content), richEditor().getHTML());
  const job = printing.then(async () => {
    const root = document.createElement('div');
    root.id = 'print-root';
    root.append(...Array.from(detached(markup).childNodes));
    document.getElementById('print-root')?.remove();
    document.body.appendChild(root);
    try {
      await imagesSettled(root);
      return await run();
    } finally {
      root.remove();
    }
  });
  printing = job.catch(() => {});
  return job;
}

export async function printNote(title: string, content: string): Promise<void> {
  await withPrintRoot(title, content, () => window.print());
}

async function chooseExportPath(
  title: string,
  extension: string,
  filterName: string,
  inPage = true,
): Promise<string | null> {
  const defaultPath = `${safeFileName(title)}.${extension}`;
  return saveDialog({ defaultPath, filters: [{ name: filterName, extensions: [extension] }] }, { inPage });
}

export async function exportMarkdown(title: string, content: string): Promise<string | undefined> {
  const path = await chooseExportPath(title, 'md', 'Markdown');
  if (path === null) return undefined;
  await api.exportTextFile(path, content);
  return `Exported ${path}`;
}

export async function exportPdf(title: string, content: string): Promise<string | undefined> {
  richEditor();
  // Only the desktop window's web view prints: a browser tab is told so
  // before it is asked for a path.
  const path = await chooseExportPath(title, 'pdf', 'PDF', false);
  if (path === null) return undefined;
  await withPrintRoot(title, content, () => api.exportPdf(path));
  return `Exported ${path}`;
}

export async function exportHtml(title: string, content: string): Promise<string | undefined> {
  const editor = richEditor();
  const path = await chooseExportPath(title, 'html', 'HTML');
  if (path === null) return undefined;
  const body = detached(editor.getHTML());
  await inlineAttachmentImages(body);
  await api.exportTextFile(path, htmlExportDocument(title, contentStampText(content), body.innerHTML));
  return `Exported ${path}`;
}

/** The text of a document range with a blank line between blocks. */
function blockText(editor: Editor, from: number, to: number): string {
  return editor.state.doc.textBetween(from, to, '\n\n', '\n');
}

/**
 * The selection as a document of its own. A selection inside one block holds only
 * inline content, which a document cannot take directly: it becomes a paragraph,
 * so its marks (bold, links, highlights) survive. Content no document accepts as
 * it is keeps the blocks around it.
 */
function selectionDocument(editor: Editor): ProseMirrorNode {
  const { from, to } = editor.state.selection;
  const { content } = editor.state.doc.slice(from, to);
  const blocks = content.firstChild?.isInline ? Fragment.from(editor.schema.nodes.paragraph.create(null, content)) : content;
  return editor.schema.topNodeType.createAndFill(null, blocks) ?? editor.state.doc.cut(from, to);
}

function selectionMarkdown(editor: Editor): string {
  const { from, to } = editor.state.selection;
  try {
    const doc = selectionDocument(editor);
    const serializer = (editor.storage as unknown as { markdown: { serializer: { serialize(node: unknown): string } } })
      .markdown.serializer;
    return storedBody(serializer.serialize(doc));
  } catch {
    return blockText(editor, from, to);
  }
}

function selectionHtml(editor: Editor): string {
  const { from, to } = editor.state.selection;
  const fragment: Fragment = editor.state.doc.slice(from, to).content;
  const container = document.createElement('div');
  container.appendChild(DOMSerializer.fromSchema(editor.schema).serializeFragment(fragment));
  return container.innerHTML;
}

export type CopyKind = 'markdown' | 'text' | 'html';

const COPIED_AS: Record<CopyKind, string> = { markdown: 'Markdown', text: 'plain text', html: 'HTML' };

export async function copyAs(kind: CopyKind, content: string): Promise<string> {
  const editor = richEditor();
  const { empty, from, to } = editor.state.selection;
  const subject = empty ? 'Note' : 'Selection';
  const docEnd = editor.state.doc.content.size;
  if (kind === 'markdown') {
    await writeClipboardText(empty ? content : selectionMarkdown(editor));
  } else if (kind === 'text') {
    await writeClipboardText(empty ? blockText(editor, 0, docEnd) : blockText(editor, from, to));
  } else {
    const html = detached(empty ? editor.getHTML() : selectionHtml(editor));
    await inlineAttachmentImages(html);
    await writeClipboardHtml(html.innerHTML, empty ? getNoteMarkdown(editor) : blockText(editor, from, to));
  }
  return `${subject} copied as ${COPIED_AS[kind]}`;
}

export async function shareNote(title: string, content: string): Promise<void> {
  const editor = getActiveEditor();
  const text = editor ? blockText(editor, 0, editor.state.doc.content.size) : content;
  try {
    await api.shareNote(title || 'Untitled', text);
  } catch (error) {
    throw new Error(`${errorText(error)} — use Export or Copy as instead`);
  }
}
