// Images pasted or dropped into a note: the bytes go to the core, which keeps
// them in the note's attachment folder and answers the relative path that the
// image node holds as its source.
import type { EditorView } from '@tiptap/pm/view';
import { api, errorText } from '../api';
import { appStore } from '../store';

export const MAX_IMAGE_BYTES = 10 * 1024 * 1024;

const EXTENSIONS: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
};

export function imageExtension(mimeType: string): string | undefined {
  return EXTENSIONS[mimeType];
}

export function isAcceptedImage(file: File): boolean {
  return imageExtension(file.type) !== undefined;
}

const toast = (text: string) => appStore.getState().showToast(text);

/** Base64 of a file's bytes, converted in slices so large files stay within argument limits. */
export function base64OfBytes(bytes: Uint8Array): string {
  const SLICE = 32768;
  let binary = '';
  for (let start = 0; start < bytes.length; start += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(start, start + SLICE));
  }
  return btoa(binary);
}

function readBytes(file: File): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

/** Stores one image with the note; the relative path, or undefined after a toast. */
export async function uploadImage(noteId: string, file: File): Promise<string | undefined> {
  const ext = imageExtension(file.type);
  if (!ext) {
    toast('Unsupported image type — use png, jpg, gif or webp');
    return undefined;
  }
  if (file.size > MAX_IMAGE_BYTES) {
    toast('Image is larger than 10 MB — resize it and try again');
    return undefined;
  }
  try {
    const bytes = await readBytes(file);
    return await api.saveAttachment(noteId, ext, base64OfBytes(bytes));
  } catch (error) {
    toast(errorText(error));
    return undefined;
  }
}

/** The files of a paste or drop, each once even when both lists of the transfer hold it. */
export function transferFiles(data: DataTransfer | null): File[] {
  if (!data) return [];
  const seen = new Set<string>();
  const files: File[] = [];
  const take = (file: File | null) => {
    if (!file) return;
    const key = `${file.name}\u0000${file.size}\u0000${file.type}`;
    if (seen.has(key)) return;
    seen.add(key);
    files.push(file);
  };
  for (const file of Array.from(data.files ?? [])) take(file);
  for (const item of Array.from(data.items ?? [])) if (item.kind === 'file') take(item.getAsFile());
  return files;
}

/** Uploads and inserts images in order; the drop position applies to the first one only. */
export async function insertImages(noteId: string, view: EditorView, files: File[], position?: number): Promise<void> {
  let at = position;
  for (const file of files) {
    const path = await uploadImage(noteId, file);
    if (path === undefined) continue;
    const imageType = view.state.schema.nodes.image;
    if (!imageType) {
      toast('Image support is unavailable in this build');
      return;
    }
    try {
      const node = imageType.create({ src: path });
      const { state } = view;
      const tr =
        at === undefined ? state.tr.replaceSelectionWith(node) : state.tr.insert(Math.min(at, state.doc.content.size), node);
      view.dispatch(tr.scrollIntoView());
      at = undefined;
    } catch (error) {
      toast(`Image insert failed: ${errorText(error)}`);
    }
  }
}

const DATA_URL = /^data:([^;,]+);base64,(.*)$/s;

/** The images of pasted HTML held as data URLs of an accepted type, each once. */
export function pastedDataImages(html: string): string[] {
  if (!html.includes('data:')) return [];
  const images = new DOMParser().parseFromString(html, 'text/html').querySelectorAll('img[src^="data:"]');
  const sources = Array.from(images, (img) => img.getAttribute('src') ?? '');
  return [...new Set(sources.filter((src) => imageExtension(DATA_URL.exec(src)?.[1] ?? '') !== undefined))];
}

function dataUrlFile(src: string): File {
  const [, type, payload] = DATA_URL.exec(src)!;
  const binary = atob(payload.replace(/\s+/g, ''));
  return new File([Uint8Array.from(binary, (char) => char.charCodeAt(0))], 'pasted', { type });
}

/**
 * Pasted HTML may carry images as data URLs (a web page, another editor). The
 * paste goes in as it is; then each such image is stored with the note like a
 * pasted file, and its node points at the attachment instead.
 */
async function moveToAttachments(noteId: string, view: EditorView, sources: string[]): Promise<void> {
  for (const src of sources) {
    let file: File;
    try {
      file = dataUrlFile(src);
    } catch {
      continue; // not Base64 after all: the image stays as pasted
    }
    const path = await uploadImage(noteId, file);
    if (path === undefined || view.isDestroyed) continue;
    const { tr, doc } = view.state;
    doc.descendants((node, pos) => {
      if (node.type.name === 'image' && node.attrs.src === src) tr.setNodeMarkup(pos, undefined, { ...node.attrs, src: path });
    });
    if (tr.docChanged) view.dispatch(tr);
  }
}

/** The editor's paste hook: image files become attachments; true when the paste was handled. */
export function handleImagePaste(noteId: string, view: EditorView, event: ClipboardEvent): boolean {
  const files = transferFiles(event.clipboardData);
  if (files.length === 0) {
    const inline = pastedDataImages(event.clipboardData?.getData('text/html') ?? '');
    if (inline.length > 0) queueMicrotask(() => void moveToAttachments(noteId, view, inline));
    return false;
  }
  const images = files.filter(isAcceptedImage);
  if (images.length === 0) toast('Only images can be pasted as files');
  else void insertImages(noteId, view, images);
  return true;
}

/** The editor's drop hook: dropped image files land at the drop point. */
export function handleImageDrop(noteId: string, view: EditorView, event: DragEvent, moved: boolean): boolean {
  if (moved) return false;
  const files = transferFiles(event.dataTransfer);
  if (files.length === 0) return false;
  event.preventDefault();
  const images = files.filter(isAcceptedImage);
  if (images.length === 0) {
    toast('Only images can be dropped here');
    return true;
  }
  const position = view.posAtCoords({ left: event.clientX, top: event.clientY })?.pos;
  void insertImages(noteId, view, images, position);
  return true;
}
