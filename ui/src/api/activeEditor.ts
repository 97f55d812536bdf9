// The one slot through which code outside the note editor reaches the rich-text
// editor of the open note (dictated text, re-transcriptions, AI results). The
// slot is empty while no note is open or the note is shown as Markdown source.
import type { Editor } from '@tiptap/core';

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

/** Inserts plain text at the selection, replacing a non-empty selection, as one step. */
export function insertTextAtCursor(text: string): void {
  const editor = active;
  if (!editor) return;
  editor.view.focus();
  const { state } = editor.view;
  editor.view.dispatch(state.tr.insertText(text, state.selection.from, state.selection.to).scrollIntoView());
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
