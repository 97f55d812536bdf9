import { describe, expect, it, vi } from 'vitest';
import { installErrorReporting } from './errorReporting';

function setup(result: () => Promise<unknown> = () => Promise.resolve(null)) {
  const target = new EventTarget();
  const invoke = vi.fn((_cmd: string, _args?: Record<string, unknown>) => result());
  installErrorReporting(target, invoke);
  return { target, invoke };
}

function scriptError(fields: { message?: string; error?: unknown }): Event {
  return Object.assign(new Event('error'), fields);
}

function rejection(reason: unknown): Event {
  return Object.assign(new Event('unhandledrejection'), { reason });
}

const failure = new TypeError('x is undefined');
failure.stack = 'TypeError: x is undefined\n    at render (App.tsx:3:1)';
const stackless = new Error('no stack here');
stackless.stack = undefined;

describe('error reporting', () => {
  it.each([
    ['script error with an error object', scriptError({ message: 'Uncaught TypeError: x is undefined', error: failure }),
      { message: 'Uncaught TypeError: x is undefined', stack: failure.stack }],
    ['script error without a message', scriptError({ message: '', error: 'thrown text' }), { message: 'thrown text' }],
    ['script error that is not an error object', scriptError({ message: 'Script error.', error: 42 }),
      { message: 'Script error.' }],
    ['rejection with an error object', rejection(failure), { message: 'x is undefined', stack: failure.stack }],
    ['rejection with an error that has no stack', rejection(stackless), { message: 'no stack here' }],
    ['rejection with plain text', rejection('Note not found'), { message: 'Note not found' }],
    ['rejection with nothing', rejection(undefined), { message: 'undefined' }],
  ])('%s', (_name, event, expected) => {
    const { target, invoke } = setup();
    target.dispatchEvent(event);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0][0]).toBe('report_frontend_error');
    // toStrictEqual: a "stack" key holding undefined would fail here.
    expect(invoke.mock.calls[0][1]).toStrictEqual(expected);
  });

  it('reports only the first five errors of a page load, even when reporting fails', async () => {
    const { target, invoke } = setup(() => Promise.reject('logging is down'));
    for (let i = 1; i <= 7; i++) {
      target.dispatchEvent(i % 2 ? rejection(`error ${i}`) : scriptError({ message: `error ${i}` }));
    }
    await Promise.resolve();
    expect(invoke.mock.calls.map((call) => call[1]?.message)).toEqual([
      'error 1',
      'error 2',
      'error 3',
      'error 4',
      'error 5',
    ]);
  });
});
