// The main window's one store, bound to the page's command client and editor slot.
import { useStore } from 'zustand';
import { api } from '../api';
import { rewriteActiveEditorImages, takePendingEdits } from '../api/activeEditor';
import { createAppStore, type AppState } from './appStore';

export const appStore = createAppStore({
  api,
  rewriteEditorImages: rewriteActiveEditorImages,
  takePendingEdits,
});

/** Subscribes a view to one slice of the store. */
export function useApp<T>(selector: (state: AppState) => T): T {
  return useStore(appStore, selector);
}

export type { AppState, ConfirmRequest, Tab } from './appStore';
