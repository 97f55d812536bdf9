// The open editor's cursor as the status bar shows it. It has a store of its
// own: the cursor moves with every typed key, and only the status bar may
// render again for that, not the window around the editor.
import { createStore, useStore } from 'zustand';

export interface CursorReport {
  line: number;
  col: number;
  selChars: number;
}

export const START_CURSOR: CursorReport = { line: 1, col: 1, selChars: 0 };

export const cursorStore = createStore<CursorReport>(() => START_CURSOR);

export function reportCursor(cursor: CursorReport): void {
  cursorStore.setState(cursor, true);
}

export function useCursor(): CursorReport {
  return useStore(cursorStore);
}
