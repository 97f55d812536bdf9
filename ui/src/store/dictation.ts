// The main window's one dictation store, bound to the command client, the
// application store and the editor slot.
import { useStore } from 'zustand';
import { api } from '../api';
import { getActiveEditor, insertSpokenText } from '../api/activeEditor';
import { appStore } from './index';
import { createDictation, type DictationState } from './dictationStore';

export const dictation = createDictation({
  api,
  app: appStore,
  editorHeld: () => getActiveEditor() !== null,
  insertSpokenText,
});

export const toggleDictation = dictation.toggleDictation;

export function useDictation<T>(selector: (state: DictationState) => T): T {
  return useStore(dictation.store, selector);
}
