// The cursor position the status bar shows, counted over the editor's text with
// block boundaries and leaf nodes as line breaks.
import type { EditorState } from '@tiptap/pm/state';
import type { CursorReport } from '../store/cursor';

export type CursorPosition = CursorReport;

export function cursorPosition(state: EditorState): CursorPosition {
  const { from, to } = state.selection;
  const before = state.doc.textBetween(0, from, '\n', '\n');
  const lastBreak = before.lastIndexOf('\n');
  return {
    line: before.split('\n').length,
    col: before.length - (lastBreak + 1) + 1,
    selChars: state.doc.textBetween(from, to, '\n', '\n').length,
  };
}
