import { Editor, type EditorOptions } from '@tiptap/core';
import { afterEach } from 'vitest';

/**
 * A factory for the editors of one test file, each destroyed after its test.
 * An editor left alive keeps ProseMirror's DOM observer timer running, and
 * that timer fires after the test environment (and its `document`) is gone.
 * Call once at the top level of a test file or describe block.
 */
export function editorsDestroyedAfterEach(): (options: Partial<EditorOptions>) => Editor {
  const live: Editor[] = [];
  afterEach(() => {
    for (const editor of live.splice(0)) editor.destroy();
  });
  return (options) => {
    const editor = new Editor(options);
    live.push(editor);
    return editor;
  };
}
