// The shell's own page services ("plugin:SERVICE|OPERATION"): the opener, the
// application version, the updater, restart and the window's own state. File
// dialogs and clipboard writes, which a browser tab answers itself, are in
// desktop.ts.
import type { Invoke } from './client';

export function createShellApi(invoke: Invoke) {
  const service = <T>(name: string, args: Record<string, unknown> = {}) => invoke(`plugin:${name}`, args) as Promise<T>;
  return {
    openUrl: (url: string) => service<null>('opener|open_url', { url }),
    appVersion: () => service<string>('app|version'),
    checkForUpdate: () => service<{ version: string } | null>('updater|check'),
    downloadAndInstallUpdate: () => service<{ version: string }>('updater|download_and_install'),
    restart: () => service<null>('process|restart'),
    closeWindow: () => service<null>('window|close'),
    /** The window this page's token belongs to, whatever view its address asked for. */
    windowLabel: () => service<string>('window|label'),
    setAlwaysOnTop: (alwaysOnTop: boolean) => service<null>('window|set_always_on_top', { alwaysOnTop }),
  };
}

export type ShellApi = ReturnType<typeof createShellApi>;
