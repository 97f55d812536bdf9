// Escape closes the dialog on top and nothing under it. Every in-page dialog
// that closes on Escape takes a place on one stack while it is open; a single
// listener hands each Escape to the dialog that opened last and stops it there.
// Dialogs listening on the document themselves would each see the same press,
// so a dialog opened from another (a file path asked from Settings) would close
// both.
import { useLayoutEffect, useRef } from 'react';

type Layer = { close: () => void };

const layers: Layer[] = [];

function onKeyDown(event: KeyboardEvent) {
  // A control that used the key itself (the hotkey field takes Escape as a key)
  // stops it before the document or marks it handled.
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  const top = layers[layers.length - 1];
  if (!top) return;
  event.preventDefault();
  event.stopPropagation();
  top.close();
}

/** Puts a dialog on top of the Escape stack; returns its removal. */
export function pushEscapeLayer(close: () => void): () => void {
  const layer: Layer = { close };
  layers.push(layer);
  if (layers.length === 1) document.addEventListener('keydown', onKeyDown);
  return () => {
    const index = layers.indexOf(layer);
    if (index >= 0) layers.splice(index, 1);
    if (layers.length === 0) document.removeEventListener('keydown', onKeyDown);
  };
}

/**
 * Escape calls `onEscape` while this dialog is the top one; null keeps the
 * dialog off the stack (not shown, or not closed by Escape). The place is taken
 * when the dialog opens and kept across renders, so a dialog re-rendered with a
 * new callback does not climb over one opened after it. Layout effects, so a
 * dialog is on the stack from the moment it is on screen: a passive effect may
 * run a task later, and an Escape pressed in between would close the dialog
 * under it.
 */
export function useDialogEscape(onEscape: (() => void) | null): void {
  const latest = useRef(onEscape);
  useLayoutEffect(() => {
    latest.current = onEscape;
  });
  const open = onEscape !== null;
  useLayoutEffect(() => {
    if (!open) return;
    return pushEscapeLayer(() => latest.current?.());
  }, [open]);
}
