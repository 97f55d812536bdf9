// @vitest-environment jsdom
import { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import { afterEach, describe, expect, it } from 'vitest';
import { buildEditorExtensions } from '../editor/extensions';
import { insertSpokenText, releaseActiveEditor, setActiveEditor } from './activeEditor';

let editor: Editor | undefined;
afterEach(() => {
  if (editor) releaseActiveEditor(editor);
  editor?.destroy();
  editor = undefined;
});

/** A one-paragraph note with the selection between the two '|' marks (or at the one). */
function noteWithCursor(marked: string): Editor {
  const start = marked.indexOf('|');
  const end = marked.lastIndexOf('|');
  const text = marked.replaceAll('|', '');
  // Typed, not parsed: Markdown would drop a space at the end of the paragraph.
  editor = new Editor({ extensions: buildEditorExtensions(), content: '' });
  if (text !== '') editor.view.dispatch(editor.state.tr.insertText(text, 1));
  const from = 1 + start;
  const to = 1 + (end === start ? start : end - 1);
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, to)));
  setActiveEditor(editor);
  return editor;
}

describe('dictated words at the cursor', () => {
  it.each([
    ['after a word', 'hello world|', 'hello world', 'hello world hello world'],
    ['a segment with its own space after a word', 'hello|', ' there', 'hello there'],
    ['after a typed space', 'hello |', ' there', 'hello there'],
    ['after a typed space, without a space of its own', 'hello |', 'there', 'hello there'],
    ['after punctuation', 'Done.|', ' Next one.', 'Done. Next one.'],
    ['into an empty note', '|', ' Hello.', 'Hello.'],
    ['before a word', '|world', 'hello', 'hello world'],
    ['before punctuation', 'one|.', 'two', 'one two.'],
    ['between two words with spaces', 'one | three', 'two', 'one two three'],
    ['over a selection', 'say |this| now', 'that', 'say that now'],
    ['nothing but spaces', 'hello|', '  ', 'hello'],
  ])('%s', (_case, marked, spoken, result) => {
    const note = noteWithCursor(marked);
    insertSpokenText(spoken);
    expect(note.getText()).toBe(result);
  });

  it('a line break before the cursor needs no space', () => {
    const note = noteWithCursor('first|');
    note.commands.setHardBreak();
    insertSpokenText(' second');
    expect(note.getText({ blockSeparator: '\n' })).toBe('first\nsecond');
  });
});
