// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { buildEditorExtensions, getNoteMarkdown } from './extensions';
import { resizedWidth, type Handle } from './imageResize';
import { editorsDestroyedAfterEach } from './testEditors';

describe('the width a handle drag gives', () => {
  it.each<[string, number, Handle, number, number]>([
    ['a right handle dragged right grows', 200, 'se', 30, 230],
    ['a right handle dragged left shrinks', 200, 'e', -50, 150],
    ['a "w" handle dragged left grows', 200, 'w', -30, 230],
    ['an "nw" handle dragged right shrinks', 200, 'nw', 30, 170],
    ['a "sw" handle follows the left side too', 200, 'sw', -12, 212],
    ['far inward stops at 40 pixels', 200, 'ne', -500, 40],
    ['far inward on the left stops at 40 pixels', 200, 'w', 500, 40],
    ['a half pixel rounds up', 100.25, 'e', 0.25, 101],
    ['just under a half rounds down', 100.2, 'e', 0.2, 100],
  ])('%s', (_case, startWidth, handle, dx, width) => {
    expect(resizedWidth(startWidth, handle, 500, 500 + dx)).toBe(width);
  });
});

const makeEditor = editorsDestroyedAfterEach();
afterEach(() => {
  document.body.innerHTML = '';
});

function load(markdown: string) {
  const element = document.createElement('div');
  document.body.append(element);
  return makeEditor({ element, extensions: buildEditorExtensions(), content: markdown });
}

/** The image of the first node view, reporting `width` as its rendered width. */
function renderedImage(width: number): HTMLImageElement {
  const img = document.querySelector<HTMLImageElement>('.img-resize img')!;
  img.getBoundingClientRect = () => ({ width }) as DOMRect;
  return img;
}

const press = (target: EventTarget, type: string, clientX: number) =>
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX }));

describe('resizing an image in the editor', () => {
  it('shows the image through the attachment route with six handles', () => {
    load('Look ![a cat](attachments/Cats/cat.png) here');
    const wrapper = document.querySelector('.img-resize')!;
    expect(wrapper.querySelector('img')!.getAttribute('src')).toBe('/attachment/attachments/Cats/cat.png');
    const handles = [...wrapper.querySelectorAll('.img-resize-handle')].map((handle) => handle.className);
    expect(handles).toEqual(
      ['nw', 'ne', 'sw', 'se', 'e', 'w'].map((name) => `img-resize-handle img-resize-${name}`),
    );
  });

  it('follows the pointer in style only, then stores the width as one editing step', () => {
    const note = load('Look ![a cat](attachments/Cats/cat.png) here');
    const img = renderedImage(200);
    const handle = document.querySelector('.img-resize-w')!;
    press(handle, 'mousedown', 300);
    press(document, 'mousemove', 240);
    expect(img.style.width).toBe('260px');
    expect(getNoteMarkdown(note)).toBe('Look ![a cat](attachments/Cats/cat.png) here');

    press(document, 'mouseup', 240);
    expect(img.style.width).toBe('');
    expect(img.getAttribute('width')).toBe('260');
    expect(getNoteMarkdown(note)).toBe('Look <img src="attachments/Cats/cat.png" alt="a cat" width="260"> here');

    // Later moves no longer resize.
    press(document, 'mousemove', 100);
    expect(img.style.width).toBe('');

    note.commands.undo();
    expect(getNoteMarkdown(note)).toBe('Look ![a cat](attachments/Cats/cat.png) here');
    expect(img.hasAttribute('width')).toBe(false);
  });

  it('a resized image keeps its new width through a reload of its stored form', () => {
    const note = load('<img src="attachments/Cats/cat.png" width="320">');
    renderedImage(320);
    press(document.querySelector('.img-resize-se')!, 'mousedown', 0);
    press(document, 'mousemove', -1000);
    press(document, 'mouseup', -1000);
    const stored = getNoteMarkdown(note);
    expect(stored).toBe('<img src="attachments/Cats/cat.png" width="40">');
    note.destroy();
    expect(getNoteMarkdown(load(stored))).toBe(stored);
  });
});
