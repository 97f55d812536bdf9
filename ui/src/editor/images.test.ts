// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api';
import { appStore } from '../store';
import { initialFields } from '../store/appStore';
import { buildEditorExtensions, getNoteMarkdown, storedSource } from './extensions';
import { MAX_IMAGE_BYTES, base64OfBytes, handleImagePaste, pastedDataImages, transferFiles, uploadImage } from './images';
import { editorsDestroyedAfterEach } from './testEditors';

const file = (size: number, type: string, name = 'a') => new File([new Uint8Array(size)], name, { type });
/** A small file that reports a large size: the limit is decided on the size alone. */
const fileClaiming = (size: number, type: string) => Object.defineProperty(file(3, type), 'size', { value: size });

beforeEach(() => appStore.setState(initialFields()));
afterEach(() => vi.restoreAllMocks());

describe('image upload', () => {
  it('encodes bytes in slices exactly like a one-shot encoder', () => {
    const bytes = Uint8Array.from({ length: 100_000 }, (_, i) => (i * 7919) % 256);
    expect(base64OfBytes(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });

  it('accepts exactly 10 MiB and refuses one byte more', async () => {
    const save = vi.spyOn(api, 'saveAttachment').mockResolvedValue('attachments/Trip/1.png');
    expect(await uploadImage('n1', fileClaiming(MAX_IMAGE_BYTES, 'image/png'))).toBe('attachments/Trip/1.png');
    expect(save).toHaveBeenCalledWith('n1', 'png', expect.any(String));
    expect(await uploadImage('n1', fileClaiming(MAX_IMAGE_BYTES + 1, 'image/png'))).toBeUndefined();
    expect(appStore.getState().toast).toBe('Image is larger than 10 MB — resize it and try again');
    expect(save).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['image/jpeg', 'jpg'],
    ['image/gif', 'gif'],
    ['image/webp', 'webp'],
  ])('sends %s with the extension %s', async (type, ext) => {
    const save = vi.spyOn(api, 'saveAttachment').mockResolvedValue('attachments/x/1');
    await uploadImage('n1', file(3, type));
    expect(save).toHaveBeenCalledWith('n1', ext, 'AAAA');
  });

  it('refuses other types and shows a failed save as its own text', async () => {
    const save = vi.spyOn(api, 'saveAttachment').mockRejectedValue('io error: disk full');
    expect(await uploadImage('n1', file(3, 'image/svg+xml'))).toBeUndefined();
    expect(appStore.getState().toast).toBe('Unsupported image type — use png, jpg, gif or webp');
    expect(await uploadImage('n1', file(3, 'image/png'))).toBeUndefined();
    expect(appStore.getState().toast).toBe('io error: disk full');
    expect(save).toHaveBeenCalledTimes(1);
  });
});

describe('files of a paste or drop', () => {
  it('counts a file present in both lists once', () => {
    const png = file(4, 'image/png', 'shot.png');
    const pdf = file(9, 'application/pdf', 'doc.pdf');
    const transfer = {
      files: [png],
      items: [
        { kind: 'file', getAsFile: () => png },
        { kind: 'string', getAsFile: () => null },
        { kind: 'file', getAsFile: () => pdf },
      ],
    } as unknown as DataTransfer;
    expect(transferFiles(transfer)).toEqual([png, pdf]);
    expect(transferFiles(null)).toEqual([]);
  });
});

describe('image sources in rendered HTML', () => {
  const makeEditor = editorsDestroyedAfterEach();

  it('renders attachment paths on the attachment route and reads them back as stored paths', async () => {
    const editor = makeEditor({ extensions: buildEditorExtensions(), content: '![](attachments/Trip-1/x.png) ![](https://example.com/y.png)' });
    expect(editor.getHTML()).toContain('src="/attachment/attachments/Trip-1/x.png"');
    expect(editor.getHTML()).toContain('src="https://example.com/y.png"');
    const copy = makeEditor({ extensions: buildEditorExtensions(), content: editor.getHTML() });
    expect(getNoteMarkdown(copy)).toBe(getNoteMarkdown(editor));
    expect(storedSource('/attachment/attachments/a%20b/x.png')).toBe('attachments/a b/x.png');
    expect(storedSource('/attachment/%E0%A4%A')).toBe('/attachment/%E0%A4%A');
  });
});

describe('images pasted as data URLs', () => {
  const makeEditor = editorsDestroyedAfterEach();
  const DOT = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const png = `data:image/png;base64,${DOT}`;

  it.each([
    ['one PNG, twice', `<p><img src="${png}"> and <img src="${png}"></p>`, [png]],
    ['an SVG, which is no accepted type', '<img src="data:image/svg+xml;base64,PHN2Zy8+">', []],
    ['an image on the web', '<img src="https://example.com/a.png">', []],
    ['no HTML at all', '', []],
  ])('%s: %j', (_case, html, found) => {
    expect(pastedDataImages(html)).toEqual(found);
  });

  it('go in as pasted, then are stored with the note and point at the attachment', async () => {
    const save = vi.spyOn(api, 'saveAttachment').mockResolvedValue('attachments/Trip/1.png');
    const editor = makeEditor({ extensions: buildEditorExtensions(), content: 'Before' });
    const html = `<p>Look <img src="${png}" alt="dot"></p>`;
    const event = { clipboardData: { files: [], items: [], getData: (type: string) => (type === 'text/html' ? html : '') } };
    expect(handleImagePaste('n1', editor.view, event as unknown as ClipboardEvent)).toBe(false);
    editor.commands.insertContent(html); // the editor's own paste, which the hook left to it
    await vi.waitFor(() => expect(getNoteMarkdown(editor)).toContain('![dot](attachments/Trip/1.png)'), { timeout: 10_000 });
    expect(save).toHaveBeenCalledWith('n1', 'png', DOT);
    expect(getNoteMarkdown(editor)).not.toContain('data:');
  });
});
