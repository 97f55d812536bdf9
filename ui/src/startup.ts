// Start-up handshake with the core: the main window stays hidden behind the
// splash until the page reports that its first data is on screen.

type Invoke = (cmd: string) => Promise<unknown>;

export function nextAnimationFrame(): Promise<void> {
  // A hidden page paints no frames, so the browser never runs the callback; a
  // timer stands in. The native main window waits behind the splash mapped off
  // the screen, so its page is not hidden and its frames are really painted;
  // a background browser tab, or a desktop that cannot place a window off the
  // screen, is hidden.
  if (typeof document !== 'undefined' && document.visibilityState === 'hidden') {
    return new Promise((resolve) => setTimeout(resolve, 16));
  }
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

/**
 * Once every initial load has settled (succeeded or failed), waits two animation
 * frames, so that the render with that data has been painted, then tells the core
 * the page is ready. The answer and any failure of that call are of no interest:
 * the core shows the window by itself after a while if the call never arrives.
 */
export async function reportReadyAfter(
  loads: ReadonlyArray<Promise<unknown>>,
  invoke: Invoke,
  nextFrame: () => Promise<void> = nextAnimationFrame,
): Promise<void> {
  await Promise.allSettled(loads);
  await nextFrame();
  await nextFrame();
  invoke('frontend_ready').catch(() => {});
}
