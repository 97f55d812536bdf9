import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  applyWindowOp,
  attachmentUrl,
  createBridge,
  socketUrlFor,
  windowLabelFromUrl,
  type Bridge,
  type SocketLike,
} from './bridge';

/** A WebSocket stand-in that the test drives from the core's side. */
class FakeSocket implements SocketLike {
  readyState = 0;
  frames: Array<{ id: number; cmd: string; args: Record<string, unknown> }> = [];
  closedByPage = false;
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;

  constructor(readonly url: string) {}

  send(data: string): void {
    if (this.readyState !== 1) throw new Error('send on a socket that is not open');
    this.frames.push(JSON.parse(data));
  }

  close(): void {
    this.closedByPage = true;
    this.readyState = 3;
  }

  // The core's side.
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }

  deliver(message: unknown): void {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }

  drop(): void {
    this.readyState = 3;
    this.onerror?.({});
    this.onclose?.({});
  }

  idOf(cmd: string): number {
    const frame = this.frames.find((f) => f.cmd === cmd);
    if (!frame) throw new Error(`no frame for ${cmd}`);
    return frame.id;
  }
}

const PAGE = 'http://127.0.0.1:4312/?token=tok123';

let sockets: FakeSocket[];
let bridges: Bridge[];
let handlerErrors: unknown[];

function makeBridge(pageUrl = PAGE): Bridge {
  const bridge = createBridge({
    pageUrl,
    createSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    reconnectDelayMs: 100,
    maxReconnectDelayMs: 800,
    onHandlerError: (error) => handlerErrors.push(error),
  });
  bridges.push(bridge);
  return bridge;
}

/** Settles a promise into an inspectable record without awaiting it. */
function track<T>(promise: Promise<T>) {
  const state: { status: 'pending' | 'resolved' | 'rejected'; value?: unknown } = {
    status: 'pending',
  };
  promise.then(
    (value) => Object.assign(state, { status: 'resolved', value }),
    (value) => Object.assign(state, { status: 'rejected', value }),
  );
  return state;
}

/** Sends a call whose outcome the test does not look at (close() in afterEach rejects it). */
const ignore = (promise: Promise<unknown>) => void promise.catch(() => {});

const flush = () => new Promise<void>((resolve) => queueMicrotask(resolve));

beforeEach(() => {
  sockets = [];
  bridges = [];
  handlerErrors = [];
});

afterEach(() => {
  for (const bridge of bridges) bridge.close();
  vi.useRealTimers();
});

describe('socket address', () => {
  it.each([
    [PAGE, 'ws://127.0.0.1:4312/ipc?token=tok123'],
    ['http://localhost:9/index.html?pill=1&token=a%2Bb%26c&app=x', 'ws://localhost:9/ipc?token=a%2Bb%26c'],
    ['https://127.0.0.1:8443/?token=t', 'wss://127.0.0.1:8443/ipc?token=t'],
    ['http://127.0.0.1:4312/', 'ws://127.0.0.1:4312/ipc'],
  ])('page %s connects to %s', (page, expected) => {
    expect(socketUrlFor(page)).toBe(expected);
  });

  it('opens exactly one socket, carrying the page token, for all calls and listeners', async () => {
    const bridge = makeBridge();
    bridge.listen('a', () => {});
    bridge.onWindowOp(() => {});
    ignore(bridge.invoke('one'));
    sockets[0].open();
    ignore(bridge.invoke('two'));
    bridge.listen('b', () => {});
    expect(sockets).toHaveLength(1);
    expect(sockets[0].url).toBe('ws://127.0.0.1:4312/ipc?token=tok123');
    expect(sockets[0].frames.map((f) => f.cmd)).toEqual(['one', 'two']);
  });
});

describe('invoke', () => {
  it('sends id, command and arguments, leaving out undefined and keeping null', () => {
    const bridge = makeBridge();
    sockets[0].open();
    ignore(bridge.invoke('create_note', { title: undefined, content: 'x', folderId: null }));
    ignore(bridge.invoke('list_folders'));
    const [first, second] = sockets[0].frames;
    expect(first.cmd).toBe('create_note');
    expect(first.args).toEqual({ content: 'x', folderId: null });
    expect('title' in first.args).toBe(false);
    expect(second).toEqual({ id: second.id, cmd: 'list_folders', args: {} });
    expect(second.id).not.toBe(first.id);
  });

  it('matches replies that arrive out of order to their calls', async () => {
    const bridge = makeBridge();
    sockets[0].open();
    const a = bridge.invoke('get_note', { id: 'a' });
    const b = bridge.invoke('get_note', { id: 'b' });
    const c = bridge.invoke('get_note', { id: 'c' });
    const [ia, ib, ic] = sockets[0].frames.map((f) => f.id);
    sockets[0].deliver({ id: ic, ok: 'note c' });
    sockets[0].deliver({ id: ia, ok: 'note a' });
    sockets[0].deliver({ id: ib, ok: 'note b' });
    await expect(Promise.all([a, b, c])).resolves.toEqual(['note a', 'note b', 'note c']);
  });

  it('hands the first rows of a long list to the caller and resolves with the whole list', async () => {
    const bridge = makeBridge();
    sockets[0].open();
    const seen: unknown[][] = [];
    const list = track(bridge.invoke('list_notes', {}, { onFirstRows: (rows) => seen.push(rows) }));
    const other = track(bridge.invoke('list_folders'));
    const id = sockets[0].idOf('list_notes');
    sockets[0].deliver({ id, part: [{ n: 1 }] });
    sockets[0].deliver({ id: sockets[0].idOf('list_folders'), part: [{ f: 1 }] });
    await flush();
    expect(seen).toEqual([[{ n: 1 }]]);
    expect(list.status).toBe('pending');
    expect(other.status).toBe('pending');
    sockets[0].deliver({ id, ok: [{ n: 1 }, { n: 2 }] });
    await flush();
    expect(list).toEqual({ status: 'resolved', value: [{ n: 1 }, { n: 2 }] });
    sockets[0].deliver({ id: sockets[0].idOf('list_folders'), ok: [] });
    await flush();
    expect(other.status).toBe('resolved');
  });

  it.each([null, 0, false, '', [], { nested: { list: [1, 2] } }])(
    'resolves with the reply value %j unchanged',
    async (value) => {
      const bridge = makeBridge();
      sockets[0].open();
      const result = bridge.invoke('cmd');
      sockets[0].deliver({ id: sockets[0].idOf('cmd'), ok: value });
      await expect(result).resolves.toEqual(value);
    },
  );

  it('rejects with the plain error text, not an Error object', async () => {
    const bridge = makeBridge();
    sockets[0].open();
    const result = bridge.invoke('get_note', { id: 'gone' });
    sockets[0].deliver({ id: sockets[0].idOf('get_note'), err: 'Note not found: gone' });
    const reason = await result.then(
      () => 'resolved',
      (e: unknown) => e,
    );
    expect(reason).toBe('Note not found: gone');
    expect(typeof reason).toBe('string');
  });

  it('turns a non-text error into text', async () => {
    const bridge = makeBridge();
    sockets[0].open();
    const result = bridge.invoke('x');
    sockets[0].deliver({ id: sockets[0].idOf('x'), err: { code: 7 } });
    await expect(result).rejects.toBe('{"code":7}');
  });

  it('ignores frames it cannot use and still handles the next reply', async () => {
    const bridge = makeBridge();
    sockets[0].open();
    const result = bridge.invoke('x');
    const id = sockets[0].idOf('x');
    for (const junk of ['not json', '42', 'null', '[1]', { id: id + 100, ok: 'other' }, { nothing: true }]) {
      sockets[0].deliver(junk);
    }
    sockets[0].onmessage?.({ data: new ArrayBuffer(2) });
    sockets[0].deliver({ id, ok: 'mine' });
    sockets[0].deliver({ id, ok: 'duplicate' });
    await expect(result).resolves.toBe('mine');
  });

  it('rejects arguments that cannot be sent without disturbing other calls', async () => {
    const bridge = makeBridge();
    sockets[0].open();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(bridge.invoke('bad', { cyclic })).rejects.toMatch(/^Could not send "bad"/);
    const ok = bridge.invoke('good');
    sockets[0].deliver({ id: sockets[0].idOf('good'), ok: 1 });
    await expect(ok).resolves.toBe(1);
    expect(sockets[0].frames.map((f) => f.cmd)).toEqual(['good']);
  });
});

describe('calls made before the socket is open', () => {
  it('are held and sent once, in call order, when it opens', async () => {
    const bridge = makeBridge();
    const first = bridge.invoke('get_settings');
    const second = bridge.invoke('get_data_dir', { verbose: true });
    expect(sockets[0].frames).toEqual([]);
    sockets[0].open();
    expect(sockets[0].frames.map((f) => [f.cmd, f.args])).toEqual([
      ['get_settings', {}],
      ['get_data_dir', { verbose: true }],
    ]);
    sockets[0].deliver({ id: sockets[0].idOf('get_data_dir'), ok: '/data' });
    sockets[0].deliver({ id: sockets[0].idOf('get_settings'), ok: { theme: 'dark' } });
    await expect(Promise.all([first, second])).resolves.toEqual([{ theme: 'dark' }, '/data']);
    expect(sockets[0].frames).toHaveLength(2);
  });
});

describe('losing the connection', () => {
  it('rejects every waiting call with text that names the command', async () => {
    const bridge = makeBridge();
    sockets[0].open();
    const answered = track(bridge.invoke('answered'));
    const waiting = track(bridge.invoke('download_model', { modelId: 'base' }));
    sockets[0].deliver({ id: sockets[0].idOf('answered'), ok: true });
    sockets[0].drop();
    await flush();
    expect(answered).toEqual({ status: 'resolved', value: true });
    expect(waiting.status).toBe('rejected');
    expect(waiting.value).toBe('Lost the connection to Vantiro before "download_model" finished');
  });

  it('rejects calls that were still waiting for a socket that never opened', async () => {
    const bridge = makeBridge();
    const call = track(bridge.invoke('get_settings'));
    sockets[0].drop();
    await flush();
    expect(call.status).toBe('rejected');
    expect(call.value).toBe('Could not connect to Vantiro to run "get_settings"');
  });

  it('reconnects with a growing delay that starts over after a success', async () => {
    vi.useFakeTimers();
    makeBridge();
    sockets[0].drop();
    // 100, 200, 400, 800, then capped at 800
    for (const [i, delay] of [100, 200, 400, 800, 800].entries()) {
      vi.advanceTimersByTime(delay - 1);
      expect(sockets).toHaveLength(i + 1);
      vi.advanceTimersByTime(1);
      expect(sockets).toHaveLength(i + 2);
      sockets[i + 1].drop();
    }
    vi.advanceTimersByTime(800);
    const last = sockets.at(-1)!;
    last.open();
    last.drop();
    vi.advanceTimersByTime(100);
    expect(sockets.at(-1)).not.toBe(last);
  });

  it('sends calls made while reconnecting on the new socket, and ignores the old one', async () => {
    vi.useFakeTimers();
    const bridge = makeBridge();
    const reconnected = vi.fn();
    bridge.onReconnect(reconnected);
    sockets[0].open();
    expect(reconnected).not.toHaveBeenCalled();
    sockets[0].drop();
    const later = bridge.invoke('list_notes', { sort: 'modified' });
    vi.advanceTimersByTime(100);
    expect(sockets).toHaveLength(2);
    sockets[1].open();
    expect(reconnected).toHaveBeenCalledTimes(1);
    expect(sockets[0].frames).toEqual([]);
    const frame = sockets[1].frames[0];
    expect(frame.cmd).toBe('list_notes');
    sockets[0].deliver({ id: frame.id, ok: 'from the dead socket' });
    sockets[1].deliver({ id: frame.id, ok: 'fresh' });
    await expect(later).resolves.toBe('fresh');
  });

  it('close() rejects waiting calls, closes the socket and stops reconnecting', async () => {
    vi.useFakeTimers();
    const bridge = makeBridge();
    sockets[0].open();
    const waiting = bridge.invoke('run_diagnostics');
    bridge.close();
    await expect(waiting).rejects.toContain('run_diagnostics');
    await expect(bridge.invoke('after')).rejects.toContain('after');
    expect(sockets[0].closedByPage).toBe(true);
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
  });
});

describe('events', () => {
  it('delivers the payload to the handlers of that event only', () => {
    const bridge = makeBridge();
    sockets[0].open();
    const level = vi.fn();
    const state = vi.fn();
    bridge.listen('audio:level', level);
    bridge.listen('dictation:state', state);
    sockets[0].deliver({ event: 'audio:level', payload: { level: 0.4 } });
    sockets[0].deliver({ event: 'other', payload: 1 });
    expect(level).toHaveBeenCalledTimes(1);
    expect(level).toHaveBeenCalledWith({ level: 0.4 }, 'audio:level');
    expect(state).not.toHaveBeenCalled();
  });

  it('stops delivering after unlisten, and unlisten removes only its own registration', () => {
    const bridge = makeBridge();
    sockets[0].open();
    const handler = vi.fn();
    const unlistenFirst = bridge.listen('note:changed-externally', handler);
    bridge.listen('note:changed-externally', handler);
    unlistenFirst();
    unlistenFirst();
    sockets[0].deliver({ event: 'note:changed-externally', payload: { noteId: 'n1' } });
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('keeps delivering to the other handlers when one throws or unlistens another', () => {
    const bridge = makeBridge();
    sockets[0].open();
    const calls: string[] = [];
    const boom = new Error('boom');
    bridge.listen('e', () => {
      calls.push('thrower');
      throw boom;
    });
    let unlistenLast: () => void = () => {};
    bridge.listen('e', () => {
      calls.push('remover');
      unlistenLast();
    });
    unlistenLast = bridge.listen('e', () => calls.push('removed'));
    bridge.listen('e', () => calls.push('fourth'));
    sockets[0].deliver({ event: 'e', payload: null });
    expect(calls).toEqual(['thrower', 'remover', 'fourth']);
    expect(handlerErrors).toEqual([boom]);
  });

  it('does not mistake events, replies and window operations for one another', async () => {
    const bridge = makeBridge();
    sockets[0].open();
    const eventHandler = vi.fn();
    const windowHandler = vi.fn();
    bridge.listen('close', eventHandler);
    bridge.onWindowOp(windowHandler);
    const call = track(bridge.invoke('x'));
    sockets[0].deliver({ window: 'close' });
    sockets[0].deliver({ event: 'close', payload: 3 });
    await flush();
    expect(call.status).toBe('pending');
    expect(eventHandler).toHaveBeenCalledTimes(1);
    expect(eventHandler).toHaveBeenCalledWith(3, 'close');
    expect(windowHandler).toHaveBeenCalledTimes(1);
    expect(windowHandler).toHaveBeenCalledWith('close', { window: 'close' });
  });
});

describe('window operations', () => {
  it('passes the operation and its fields to the handler until it unsubscribes', () => {
    const bridge = makeBridge();
    sockets[0].open();
    const handler = vi.fn();
    const off = bridge.onWindowOp(handler);
    sockets[0].deliver({ window: 'set_title', title: 'Groceries — Vantiro' });
    off();
    sockets[0].deliver({ window: 'focus' });
    expect(handler.mock.calls).toEqual([
      ['set_title', { window: 'set_title', title: 'Groceries — Vantiro' }],
    ]);
  });

  it.each([
    [{ window: 'close' }, { closed: 1, focused: 0, title: 'before' }],
    [{ window: 'show' }, { closed: 0, focused: 1, title: 'before' }],
    [{ window: 'focus' }, { closed: 0, focused: 1, title: 'before' }],
    [{ window: 'set_title', title: 'Plans — Vantiro' }, { closed: 0, focused: 0, title: 'Plans — Vantiro' }],
    [{ window: 'set_title' }, { closed: 0, focused: 0, title: 'before' }],
    [{ window: 'hide' }, { closed: 0, focused: 0, title: 'before' }],
  ])('a tab acts on %j', (message, expected) => {
    const seen = { closed: 0, focused: 0, title: 'before' };
    const win = { close: () => void seen.closed++, focus: () => void seen.focused++ };
    const doc = {
      get title() {
        return seen.title;
      },
      set title(value: string) {
        seen.title = value;
      },
    };
    applyWindowOp(message.window, message, win, doc);
    expect(seen).toEqual(expected);
  });
});

describe('window label', () => {
  it.each([
    ['http://127.0.0.1:1/?token=t', 'main'],
    ['http://127.0.0.1:1/index.html?token=t', 'main'],
    ['http://127.0.0.1:1/index.html?pill=1&app=Notepad&token=t', 'dictation-pill'],
    ['http://127.0.0.1:1/index.html?token=t&pill=', 'dictation-pill'],
    ['http://127.0.0.1:1/index.html?token=t&spill=1', 'main'],
    ['http://127.0.0.1:1/splashscreen.html?token=t', 'splashscreen'],
  ])('%s is %s', (page, label) => {
    expect(windowLabelFromUrl(page)).toBe(label);
    expect(makeBridge(page).currentWindowLabel()).toBe(label);
  });
});

describe('attachmentUrl', () => {
  it.each([
    ['images/photo.png', '/attachment/images/photo.png'],
    ['my images/a b.png', '/attachment/my%20images/a%20b.png'],
    ['n/100% #1?.png', '/attachment/n/100%25%20%231%3F.png'],
    ['Café/überblick.jpg', '/attachment/Caf%C3%A9/%C3%BCberblick.jpg'],
    ['a/b/c/d.gif', '/attachment/a/b/c/d.gif'],
  ])('%s -> %s', (path, url) => {
    expect(attachmentUrl(path)).toBe(url);
  });

  it.each(['images/photo.png', 'n/100% #1?.png', 'Café/a&b=c.png', 'a/../../secret.txt', './x.png', 'a/./b.png'])(
    '%s stays below /attachment/ and decodes back to the path',
    (path) => {
      const resolved = new URL(attachmentUrl(path), 'http://127.0.0.1:4312/?token=t');
      expect(resolved.pathname.startsWith('/attachment/')).toBe(true);
      expect(resolved.search).toBe('');
      expect(resolved.hash).toBe('');
      expect(decodeURIComponent(resolved.pathname.slice('/attachment/'.length))).toBe(path);
    },
  );
});

describe('focus reports', () => {
  it('are sent while the socket is open and dropped otherwise', () => {
    const bridge = makeBridge();
    bridge.reportFocus(true);
    sockets[0].open();
    bridge.reportFocus(false);
    expect(sockets[0].frames).toEqual([{ focus: false }]);
  });
});
