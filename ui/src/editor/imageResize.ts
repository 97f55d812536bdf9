// How an image shows in the editor: a wrapper with six handles that resize it by
// dragging. The drag changes only the image's style; the width lands in the
// document once, on release, so a resize is one editing step.
import type { NodeView, ViewMutationRecord } from '@tiptap/pm/view';
import type { Node as PmNode } from '@tiptap/pm/model';
import type { NodeViewRendererProps } from '@tiptap/core';

export const MIN_IMAGE_WIDTH = 40;

export const HANDLES = ['nw', 'ne', 'sw', 'se', 'e', 'w'] as const;
export type Handle = (typeof HANDLES)[number];

/** Handles on the left side grow the image when dragged left. */
export function handleDirection(handle: Handle): 1 | -1 {
  return handle.includes('w') ? -1 : 1;
}

/** The width of an image `startWidth` wide once the pointer moved from `startX` to `x` by `handle`. */
export function resizedWidth(startWidth: number, handle: Handle, startX: number, x: number): number {
  return Math.max(MIN_IMAGE_WIDTH, Math.round(startWidth + handleDirection(handle) * (x - startX)));
}

function applyAttributes(img: HTMLImageElement, node: PmNode, displaySource: (src: string) => string): void {
  const { src, alt, title, width } = node.attrs as { src?: string; alt?: string; title?: string; width?: number };
  img.src = displaySource(String(src ?? ''));
  if (alt) img.alt = String(alt);
  else img.removeAttribute('alt');
  if (title) img.title = String(title);
  else img.removeAttribute('title');
  if (width) img.width = Number(width);
  else img.removeAttribute('width');
}

/** The editor's view of an image node, with resize handles. */
export function imageNodeView(
  { node: initial, view, getPos }: Pick<NodeViewRendererProps, 'node' | 'view' | 'getPos'>,
  displaySource: (src: string) => string,
): NodeView {
  let node = initial;
  const dom = document.createElement('span');
  dom.className = 'img-resize';
  const img = document.createElement('img');
  img.draggable = false;
  applyAttributes(img, node, displaySource);
  dom.append(img);

  let endDrag: (() => void) | null = null;

  const startDrag = (handle: Handle, event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    endDrag?.();
    const startX = event.clientX;
    const startWidth = img.getBoundingClientRect().width;
    let width = resizedWidth(startWidth, handle, startX, startX);
    const onMove = (move: MouseEvent) => {
      width = resizedWidth(startWidth, handle, startX, move.clientX);
      img.style.width = `${width}px`;
    };
    const stop = () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      endDrag = null;
    };
    const onUp = () => {
      stop();
      img.style.width = '';
      const pos = getPos();
      if (typeof pos !== 'number') return;
      view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, width }));
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    endDrag = stop;
  };

  for (const handle of HANDLES) {
    const grip = document.createElement('span');
    grip.className = `img-resize-handle img-resize-${handle}`;
    grip.addEventListener('mousedown', (event) => startDrag(handle, event));
    dom.append(grip);
  }

  return {
    dom,
    update(next: PmNode) {
      if (next.type !== node.type) return false;
      node = next;
      applyAttributes(img, node, displaySource);
      return true;
    },
    stopEvent: (event: Event) => event.target instanceof Element && event.target.classList.contains('img-resize-handle'),
    ignoreMutation: (_mutation: ViewMutationRecord) => true,
    destroy: () => endDrag?.(),
  };
}
