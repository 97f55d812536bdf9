// A stand-in for the bridge in unit tests: each command answers through a handler
// of the test's choosing (default: null), and every call is recorded in order.
import { vi } from 'vitest';
import { createCommandApi } from './client';

export type Handler = (args: Record<string, unknown>, options?: { onFirstRows?: (rows: unknown[]) => void }) => unknown;

export function fakeBridge(handlers: Record<string, Handler> = {}) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const invoke = vi.fn(
    async (cmd: string, args: Record<string, unknown> = {}, options?: { onFirstRows?: (rows: unknown[]) => void }) => {
      calls.push({ cmd, args });
      const handler = handlers[cmd];
      return handler ? handler(args, options) : null;
    },
  );
  const api = createCommandApi(invoke);
  const commands = () => calls.map((call) => call.cmd);
  return { api, invoke, calls, handlers, commands };
}

/** A promise with its resolve and reject at hand, for answers that arrive late. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
