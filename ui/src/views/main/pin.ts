// "Pin window": the stored `always_on_top` setting and the window's own
// always-on-top state follow each other. The window service may refuse (a
// browser tab cannot stay on top); that changes nothing on the page.
import type { ShellApi } from '../../api';
import type { AppStore } from '../../store/appStore';

type Store = Pick<AppStore, 'getState'>;
type WindowService = Pick<ShellApi, 'setAlwaysOnTop'>;

const pinned = (store: Store) => store.getState().settings.always_on_top === true;

/** Stores the opposite of the setting, then sets the window to what is stored. */
export async function togglePin(store: Store, windows: WindowService): Promise<void> {
  await store.getState().updateSetting('always_on_top', !pinned(store));
  // A refused write has put the old value back: the window follows the store.
  await windows.setAlwaysOnTop(pinned(store)).catch(() => {});
}

/** At start, once the settings are loaded: a pinned window is put on top. */
export function pinAtStart(store: Store, windows: WindowService): void {
  if (pinned(store)) windows.setAlwaysOnTop(true).catch(() => {});
}
