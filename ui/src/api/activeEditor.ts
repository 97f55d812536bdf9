// The one slot through which code outside the note editor reaches the rich-text
// editor of the open note (dictated text, re-transcriptions, AI results). The
// slot is empty while no note is open or the note is shown as Markdown source.
import type { Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';

let active: Editor | null = null;

export function setActiveEditor(editor: Editor | null): void {
  active = editor;
}

export function getActiveEditor(): Editor | null {
  return active;
}

/** Clears the slot only when it still holds this editor (a newer editor keeps it). */
export function releaseActiveEditor(editor: Editor): void {
  if (active === editor) active = null;
}

let pendingEdits: (() => void) | null = null;

/** The open editor's way to hand the store the text typed since it last did; answers its withdrawal. */
export function setPendingEdits(take: () => void): () => void {
  pendingEdits = take;
  return () => {
    if (pendingEdits === take) pendingEdits = null;
  };
}

/** Has the open editor hand the store any typed text the store does not hold yet. */
export function takePendingEdits(): void {
  pendingEdits?.();
}

/**
 * Dictated words as they go in between `before` and `after` (the characters
 * either side of the selection in its paragraph, empty at its edges): the
 * text's own outer white space is dropped, one space goes before it after a
 * word or punctuation, and one after it before a letter or digit, so words
 * are never joined and a space already typed is never doubled.
 */
function spacedWords(before: string, text: string, after: string): string {
  const words = text.replace(/^\s+|\s+$/gu, '');
  if (words === '') return '';
  const lead = before !== '' && !/\s/u.test(before) ? ' ' : '';
  const trail = /^[\p{L}\p{N}]/u.test(after) ? ' ' : '';
  return lead + words + trail;
}

/** A line break reads as white space around dictated words, an image as a word. */
const leafText = (leaf: PmNode) => (leaf.type.name === 'hardBreak' ? '\n' : '\ufffc');

/** Inserts dictated words at the selection (replacing it) with the spacing of `spacedWords`, as one step. */
export function insertSpokenText(text: string): void {
  const editor = active;
  if (!editor) return;
  editor.view.focus();
  const { state } = editor.view;
  const { $from, $to, from, to } = state.selection;
  const before = $from.parent.textBetween(0, $from.parentOffset, undefined, leafText).slice(-1);
  const after = $to.parent.textBetween($to.parentOffset, $to.parent.content.size, undefined, leafText).slice(0, 1);
  const words = spacedWords(before, text, after);
  if (words === '') return;
  editor.view.dispatch(state.tr.insertText(words, from, to).scrollIntoView());
}

/** Inserts content at the selection through the editor's own parsing (Markdown becomes nodes). */
export function insertEditorContent(content: string): void {
  active?.chain().focus().insertContent(content).run();
}

/** Replaces the whole document and reports it as an edit, so autosave follows. */
export function setEditorContent(content: string): void {
  active?.commands.setContent(content, { emitUpdate: true });
}

/**
 * Points every image whose source starts with `oldPrefix` at `newPrefix`, in one
 * transaction that goes through the editor's edit path. True when anything changed.
 */
export function rewriteActiveEditorImages(oldPrefix: string, newPrefix: string): boolean {
  const editor = active;
  if (!editor) return false;
  const { tr, doc } = editor.state;
  doc.descendants((node, pos) => {
    const src = node.attrs.src;
    if (node.type.name === 'image' && typeof src === 'string' && src.startsWith(oldPrefix)) {
      tr.setNodeMarkup(pos, undefined, { ...node.attrs, src: newPrefix + src.slice(oldPrefix.length) });
    }
  });
  if (!tr.docChanged) return false;
  editor.view.dispatch(tr);
  return true;
}
