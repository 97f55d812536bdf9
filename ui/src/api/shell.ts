// The shell's own page services ("plugin:SERVICE|OPERATION"): file dialogs, the
// clipboard, the opener, the application version, the updater, restart and
// the window's own state.
import type { Invoke } from './client';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface FileDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  filters?: FileFilter[];
}

export function createShellApi(invoke: Invoke) {
  const service = <T>(name: string, args: Record<string, unknown> = {}) => invoke(`plugin:${name}`, args) as Promise<T>;
  /** A chosen path, or null when the dialog was cancelled. */
  const path = (answer: unknown) => (typeof answer === 'string' ? answer : null);
  return {
    openDialog: async (options: FileDialogOptions) => path(await service('dialog|open', { ...options, multiple: false })),
    saveDialog: async (options: FileDialogOptions) => path(await service('dialog|save', { ...options })),
    writeClipboardText: (text: string) => service<null>('clipboard|write_text', { text }),
    openUrl: (url: string) => service<null>('opener|open_url', { url }),
    appVersion: () => service<string>('app|version'),
    checkForUpdate: () => service<{ version: string } | null>('updater|check'),
    downloadAndInstallUpdate: () => service<{ version: string }>('updater|download_and_install'),
    restart: () => service<null>('process|restart'),
    closeWindow: () => service<null>('window|close'),
    setAlwaysOnTop: (alwaysOnTop: boolean) => service<null>('window|set_always_on_top', { alwaysOnTop }),
  };
}

export type ShellApi = ReturnType<typeof createShellApi>;
