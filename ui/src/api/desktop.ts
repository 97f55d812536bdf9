// The page's desktop services: file and folder dialogs and clipboard writes.
// In the desktop window the core answers them natively; when the page runs in
// a browser tab the core has no window to show a dialog on, so the page asks
// for the path itself and writes the browser's clipboard.
import { invoke } from '../bridge';
import { api } from '.';
import { errorText } from './client';
import { requestPathInPage } from './pathRequest';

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

/** The core's answer when a dialog or clipboard service has no window behind it. */
const NO_WINDOW = 'needs the desktop window';

function noWindow(error: unknown): boolean {
  return errorText(error).includes(NO_WINDOW);
}

/** Where the in-page dialog suggests a path: beside the notes folder (the Documents folder by default). */
async function suggestedFolder(): Promise<string> {
  try {
    const notesDir = await api.getNotesDir();
    const cut = notesDir.replace(/[\\/]+$/, '').search(/[\\/][^\\/]*$/);
    return cut > 0 ? notesDir.slice(0, cut) : notesDir;
  } catch {
    return '';
  }
}

/** A dialog's answer: a chosen path, or null when it was cancelled. */
function chosenPath(answer: unknown): string | null {
  return typeof answer === 'string' && answer !== '' ? answer : null;
}

/**
 * Runs a dialog of the desktop window; in a browser tab, where the core has no
 * window to show it on, the page asks for the path in its own dialog.
 */
async function pathDialog(
  operation: 'open' | 'save',
  args: Record<string, unknown>,
  inPage: { title: string; confirm: string; name?: string } | null,
): Promise<string | null> {
  try {
    return chosenPath(await invoke(`plugin:dialog|${operation}`, args));
  } catch (error) {
    if (!inPage || !noWindow(error)) throw error;
  }
  const folder = await suggestedFolder();
  const name = inPage.name ?? '';
  return requestPathInPage({
    title: inPage.title,
    confirm: inPage.confirm,
    defaultPath: folder ? `${folder}/${name}` : name,
  });
}

/**
 * Asks where to save; resolves with the chosen path, or null when cancelled.
 * Without `inPage` a browser tab gets the core's "needs the desktop window"
 * instead of the page's own dialog (for what only the desktop window can do).
 */
export function saveDialog(
  options: FileDialogOptions & { defaultPath: string },
  { inPage = true }: { inPage?: boolean } = {},
): Promise<string | null> {
  const title = options.title ?? `Export ${options.filters?.[0]?.name ?? 'file'}`;
  return pathDialog('save', { ...options }, inPage ? { title, confirm: 'Save', name: options.defaultPath } : null);
}

/** Asks for a file, or a folder with `directory`; resolves with its path, or null when cancelled. */
export function openDialog(options: FileDialogOptions): Promise<string | null> {
  const inPage = { title: options.title ?? 'Open', confirm: options.directory ? 'Choose' : 'Open' };
  return pathDialog('open', { ...options, multiple: false }, inPage);
}

export async function writeClipboardText(text: string): Promise<void> {
  try {
    await invoke('plugin:clipboard|write_text', { text });
    return;
  } catch (error) {
    if (!noWindow(error)) throw error;
  }
  await navigator.clipboard.writeText(text);
}

export async function writeClipboardHtml(html: string, altText: string): Promise<void> {
  try {
    await invoke('plugin:clipboard|write_html', { html, altText });
    return;
  } catch (error) {
    if (!noWindow(error)) throw error;
  }
  await navigator.clipboard.write([
    new ClipboardItem({
      'text/html': new Blob([html], { type: 'text/html' }),
      'text/plain': new Blob([altText], { type: 'text/plain' }),
    }),
  ]);
}
