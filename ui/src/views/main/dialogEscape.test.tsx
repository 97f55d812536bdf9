// @vitest-environment jsdom
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { useDialogEscape } from './dialogEscape';

function Dialog({ name, onEscape }: { name: string; onEscape: () => void }) {
  useDialogEscape(onEscape);
  return <div role="dialog" aria-label={name} />;
}

let openInner: () => void = () => {};

function Outer({ onOuterEscape }: { onOuterEscape: () => void }) {
  const [inner, setInner] = useState(false);
  openInner = () => setInner(true);
  return (
    <>
      <Dialog name="outer" onEscape={onOuterEscape} />
      {inner && <Dialog name="inner" onEscape={() => setInner(false)} />}
    </>
  );
}

// Let React schedule as in the window, outside act(), so the gap between a
// dialog appearing and its effects running is real.
beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
});
afterEach(() => {
  cleanup();
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

it('a dialog takes Escape from the moment it is on screen', async () => {
  const onOuterEscape = vi.fn();
  render(<Outer onOuterEscape={onOuterEscape} />);
  await screen.findByRole('dialog', { name: 'outer' });
  // Press Escape the instant the inner dialog is in the document, before any
  // later task runs: the press belongs to it, not to the dialog under it.
  const pressed = new Promise<void>((resolve) => {
    const observer = new MutationObserver(() => {
      if (!screen.queryByRole('dialog', { name: 'inner' })) return;
      observer.disconnect();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      resolve();
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });
  openInner();
  await pressed;
  await waitFor(() => expect(screen.queryByRole('dialog', { name: 'inner' })).toBeNull());
  expect(onOuterEscape).not.toHaveBeenCalled();
});
