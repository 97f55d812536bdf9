// The page's desktop services: save dialogs and clipboard writes. In the
// desktop window the core answers them natively; when the page runs in a
// browser tab the core has no window to show a dialog on, so the page asks
// for the path itself and writes the browser's clipboard.
import { invoke } from '../bridge';
import { api } from '.';
import { errorText } from './client';
import { requestPathInPage } from './pathRequest';

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** The core's answer when a dialog or clipboard service has no window behind it. */
const NO_WINDOW = 'needs the desktop window';

function noWindow(error: unknown): boolean {
  return errorText(error).includes(NO_WINDOW);
}

/** Where the in-page dialog suggests saving: beside the notes folder (the Documents folder by default). */
async function suggestedFolder(): Promise<string> {
  try {
    const notesDir = await api.getNotesDir();
    const cut = notesDir.replace(/[\\/]+$/, '').search(/[\\/][^\\/]*$/);
    return cut > 0 ? notesDir.slice(0, cut) : notesDir;
  } catch {
    return '';
  }
}

/** Asks where to save; resolves with the chosen path, or null when cancelled. */
export async function saveDialog(defaultName: string, filter: FileFilter): Promise<string | null> {
  try {
    const path = await invoke<string | null>('plugin:dialog|save', { defaultPath: defaultName, filters: [filter] });
    return typeof path === 'string' && path !== '' ? path : null;
  } catch (error) {
    if (!noWindow(error)) throw error;
  }
  const folder = await suggestedFolder();
  return requestPathInPage({ title: `Export ${filter.name}`, defaultPath: folder ? `${folder}/${defaultName}` : defaultName });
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
