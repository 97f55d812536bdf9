import { describe, expect, it, vi } from 'vitest';
import { reportReadyAfter } from './startup';

/** Animation frames that the test fires one at a time. */
function manualFrames() {
  const waiting: Array<() => void> = [];
  return {
    nextFrame: () => new Promise<void>((resolve) => waiting.push(resolve)),
    waitingCount: () => waiting.length,
    fire: () => {
      const callbacks = waiting.splice(0);
      for (const cb of callbacks) cb();
    },
  };
}

function deferred() {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('reporting the page ready', () => {
  it('waits for every load to settle, failures included, then two frames', async () => {
    const settings = deferred();
    const folders = deferred();
    const frames = manualFrames();
    const invoke = vi.fn((_cmd: string) => Promise.resolve(null));
    const done = reportReadyAfter([settings.promise, folders.promise], invoke, frames.nextFrame);

    settings.reject('database is locked');
    await settle();
    expect(frames.waitingCount()).toBe(0);

    folders.resolve([]);
    await settle();
    expect(frames.waitingCount()).toBe(1);
    frames.fire();
    await settle();
    expect(invoke).not.toHaveBeenCalled();
    frames.fire();
    await done;
    expect(invoke.mock.calls).toEqual([['frontend_ready']]);
  });

  it('swallows a failing frontend_ready', async () => {
    const frames = manualFrames();
    const invoke = vi.fn((_cmd: string) => Promise.reject('Command frontend_ready not found'));
    const done = reportReadyAfter([Promise.resolve()], invoke, frames.nextFrame);
    await settle();
    frames.fire();
    await settle();
    frames.fire();
    await expect(done).resolves.toBeUndefined();
    expect(invoke).toHaveBeenCalledTimes(1);
    await settle();
  });
});

describe('nextAnimationFrame', () => {
  it('does not wait for a frame that a hidden window never paints', async () => {
    const requestFrame = vi.fn();
    vi.stubGlobal('document', { visibilityState: 'hidden' });
    vi.stubGlobal('requestAnimationFrame', requestFrame);
    try {
      const { nextAnimationFrame } = await import('./startup');
      await expect(nextAnimationFrame()).resolves.toBeUndefined();
      expect(requestFrame).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('waits for the next frame of a visible window', async () => {
    let fire: () => void = () => {};
    vi.stubGlobal('document', { visibilityState: 'visible' });
    vi.stubGlobal('requestAnimationFrame', (cb: () => void) => {
      fire = cb;
      return 1;
    });
    try {
      const { nextAnimationFrame } = await import('./startup');
      let done = false;
      const frame = nextAnimationFrame().then(() => (done = true));
      await settle();
      expect(done).toBe(false);
      fire();
      await frame;
      expect(done).toBe(true);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
