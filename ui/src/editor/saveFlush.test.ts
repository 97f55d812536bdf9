import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../api/testing';
import { installSaveFlush, setPendingSave } from './saveFlush';

function setup() {
  const win = new EventTarget();
  const doc = Object.assign(new EventTarget(), { visibilityState: 'visible' as DocumentVisibilityState });
  const flushRequests: Array<(payload: unknown) => void> = [];
  const settled = deferred<void>();
  const reportFlushed = vi.fn(async () => null);
  const uninstall = installSaveFlush({
    win,
    doc,
    listen: (event, handler) => {
      if (event !== 'window:flush') return () => {};
      flushRequests.push(handler);
      return () => {
        if (flushRequests.includes(handler)) flushRequests.splice(flushRequests.indexOf(handler), 1);
      };
    },
    savesSettled: () => settled.promise,
    reportFlushed,
  });
  const saveNow = vi.fn();
  const withdraw = setPendingSave(saveNow);
  const askToFlush = () => [...flushRequests].forEach((handler) => handler('main'));
  return { win, doc, askToFlush, settled, reportFlushed, saveNow, withdraw, uninstall };
}

let current: ReturnType<typeof setup> | undefined;
afterEach(() => {
  current?.withdraw();
  current?.uninstall();
  current = undefined;
});

describe('flushing the pending save', () => {
  it.each([
    ['the page is unloaded', (t: ReturnType<typeof setup>) => t.win.dispatchEvent(new Event('pagehide')), 1],
    ['the page is hidden', (t: ReturnType<typeof setup>) => {
      t.doc.visibilityState = 'hidden';
      t.doc.dispatchEvent(new Event('visibilitychange'));
    }, 1],
    ['the page becomes visible', (t: ReturnType<typeof setup>) => t.doc.dispatchEvent(new Event('visibilitychange')), 0],
  ])('when %s, the editor saves %i time(s)', (_case, act, saves) => {
    current = setup();
    act(current);
    expect(current.saveNow).toHaveBeenCalledTimes(saves);
  });

  it('the core\'s request saves at once and is answered only when every save has been answered', async () => {
    current = setup();
    current.askToFlush();
    expect(current.saveNow).toHaveBeenCalledOnce();
    await Promise.resolve();
    expect(current.reportFlushed).not.toHaveBeenCalled();
    current.settled.resolve();
    await vi.waitFor(() => expect(current!.reportFlushed).toHaveBeenCalledOnce(), { timeout: 10_000 });
  });

  it('a withdrawn editor is not asked, and an uninstalled page listens no more', () => {
    current = setup();
    current.withdraw();
    current.win.dispatchEvent(new Event('pagehide'));
    expect(current.saveNow).not.toHaveBeenCalled();
    const again = vi.fn();
    const withdraw = setPendingSave(again);
    current.uninstall();
    current.win.dispatchEvent(new Event('pagehide'));
    current.askToFlush();
    expect(again).not.toHaveBeenCalled();
    withdraw();
  });
});
