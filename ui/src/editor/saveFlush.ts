// Typing is saved 700 ms after the last key. So that those 700 ms are never
// lost, the open editor's pending save runs at once when the page is hidden or
// unloaded (a reload, a closed tab), and when the core is about to close the
// native window: it sends the event "window:flush" and waits (briefly) for the
// answer "window|flushed", given once every save sent has been answered.

let pendingSave: (() => void) | null = null;

/** The open editor's way to save now; answers the function that withdraws it. */
export function setPendingSave(saveNow: () => void): () => void {
  pendingSave = saveNow;
  return () => {
    if (pendingSave === saveNow) pendingSave = null;
  };
}

/** Runs the open editor's pending save at once, if it has one. */
export function flushPendingSave(): void {
  pendingSave?.();
}

export interface SaveFlushDeps {
  win: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  doc: Pick<Document, 'addEventListener' | 'removeEventListener' | 'visibilityState'>;
  listen: (event: string, handler: (payload: unknown) => void) => () => void;
  /** Resolves once every save sent so far has been answered. */
  savesSettled: () => Promise<void>;
  /** Tells the core the page holds nothing unsaved any more. */
  reportFlushed: () => Promise<unknown>;
}

/** Flushes on the page's own hiding and on the core's request; answers the uninstaller. */
export function installSaveFlush(deps: SaveFlushDeps): () => void {
  const onVisibility = () => {
    if (deps.doc.visibilityState === 'hidden') flushPendingSave();
  };
  const stopFlushRequests = deps.listen('window:flush', () => {
    flushPendingSave();
    void deps
      .savesSettled()
      .then(deps.reportFlushed)
      .catch(() => {});
  });
  deps.win.addEventListener('pagehide', flushPendingSave);
  deps.doc.addEventListener('visibilitychange', onVisibility);
  return () => {
    stopFlushRequests();
    deps.win.removeEventListener('pagehide', flushPendingSave);
    deps.doc.removeEventListener('visibilitychange', onVisibility);
  };
}
