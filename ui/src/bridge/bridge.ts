/*
 * The page's one link to the Vantiro core. No other page code knows the transport.
 *
 * The core serves this page from a loopback HTTP server and gives every window its
 * own token in the page address (`?token=...`). The bridge keeps that token in
 * memory only and opens a single WebSocket, `/ipc?token=...`, which binds the
 * socket to this window and carries everything:
 *
 *   page -> core   {"id": N, "cmd": NAME, "args": {...}}
 *   core -> page   {"id": N, "ok": VALUE} or {"id": N, "err": TEXT}, in any order
 *                  {"id": N, "part": [...]}   the first rows of a long list answer,
 *                                             ahead of the whole answer
 *                  {"event": NAME, "payload": VALUE}   broadcast events
 *                  {"window": OP, ...}                 operations on this window
 *
 * One socket per page keeps long commands (a model download) from using up the
 * browser's few connections per host.
 *
 * Failures reach callers as plain text (never an Error object) so that a toast can
 * show the core's message unchanged. Calls made while the socket is not open wait
 * for it. When a socket closes, every call still waiting for it (sent or not) is
 * rejected, so nothing waits forever, and a new socket is opened after a growing
 * delay.
 */

export type WindowLabel = 'main' | 'dictation-pill' | 'splashscreen';

export type CommandArgs = Record<string, unknown>;

/** A window operation as the core sends it, e.g. {"window": "set_title", "title": "..."}. */
export interface WindowOpMessage {
  window: string;
  [key: string]: unknown;
}

export type EventHandler = (payload: unknown, event: string) => void;
export type WindowOpHandler = (op: string, message: WindowOpMessage) => void;
export type Unlisten = () => void;

/** What the bridge uses of the browser's WebSocket. */
export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export interface BridgeOptions {
  /** The address this page was loaded from (token, host and window come from it). */
  pageUrl: string;
  /** Opens the socket; the browser's WebSocket unless replaced. */
  createSocket?: (url: string) => SocketLike;
  /** First reconnect delay; doubled after each failed attempt. */
  reconnectDelayMs?: number;
  /** Longest reconnect delay. */
  maxReconnectDelayMs?: number;
  /**
   * Receives an exception thrown by a listener. By default it is rethrown on a
   * fresh task so that the page's error reporting sees it while the other
   * listeners still run.
   */
  onHandlerError?: (error: unknown) => void;
}

export interface InvokeOptions {
  /**
   * Receives the first rows of a long list answer when the core sends them
   * ahead of it (the whole answer still resolves the call).
   */
  onFirstRows?: (rows: unknown[]) => void;
}

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: CommandArgs, options?: InvokeOptions): Promise<T>;
  listen(event: string, handler: EventHandler): Unlisten;
  onWindowOp(handler: WindowOpHandler): Unlisten;
  /** Runs after the socket came back following a lost connection (events may have been missed). */
  onReconnect(handler: () => void): Unlisten;
  /**
   * Tells the core that this window gained or lost the focus (the core reconciles
   * the notes folder when the main window gains it). Dropped while disconnected.
   */
  reportFocus(focused: boolean): void;
  currentWindowLabel(): WindowLabel;
  /** Closes the socket for good and rejects whatever is still waiting. */
  close(): void;
}

const SOCKET_OPEN = 1;

export function windowLabelFromUrl(pageUrl: string): WindowLabel {
  const url = new URL(pageUrl);
  if (/(^|\/)splashscreen\.html$/.test(url.pathname)) return 'splashscreen';
  if (url.searchParams.has('pill')) return 'dictation-pill';
  return 'main';
}

export function socketUrlFor(pageUrl: string): string {
  const url = new URL(pageUrl);
  const scheme = url.protocol === 'https:' ? 'wss:' : 'ws:';
  const token = url.searchParams.get('token');
  const query = token === null ? '' : `?token=${encodeURIComponent(token)}`;
  return `${scheme}//${url.host}/ipc${query}`;
}

/**
 * The page URL of a file below the notes folder, e.g. "images/a b.png" ->
 * "/attachment/images/a%20b.png". Each segment is percent-encoded and the "/"
 * between segments is kept. A path with a "." or ".." segment is encoded whole
 * ("/" as %2F), because the browser would otherwise resolve those segments and
 * send the request somewhere other than /attachment/; the core refuses them.
 */
export function attachmentUrl(relativePath: string): string {
  const segments = relativePath.split('/');
  if (segments.some((s) => s === '.' || s === '..')) {
    return `/attachment/${encodeURIComponent(relativePath)}`;
  }
  return `/attachment/${segments.map(encodeURIComponent).join('/')}`;
}

/** Makes a browser tab act as the window the core addresses. */
export function applyWindowOp(
  op: string,
  message: WindowOpMessage,
  win: { close(): void; focus(): void },
  doc: { title: string },
): void {
  switch (op) {
    case 'close':
      win.close();
      break;
    case 'show':
    case 'focus':
      win.focus();
      break;
    case 'set_title':
      if (typeof message.title === 'string') doc.title = message.title;
      break;
    default:
      // hide, always-on-top and the like have no meaning for a tab.
      break;
  }
}

const LOST_ANSWER = 'Lost the connection to Vantiro before ';

/**
 * Whether a call failed because its answer was lost with the connection: the
 * core may have run it all the same, unlike a call it refused or never got.
 */
export function answerWasLost(error: unknown): boolean {
  return typeof error === 'string' && error.startsWith(LOST_ANSWER);
}

function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err === undefined) return 'Unknown error';
  try {
    return JSON.stringify(err);
  } catch {
    return String(err);
  }
}

function rethrowLater(error: unknown): void {
  setTimeout(() => {
    throw error;
  }, 0);
}

interface PendingCall {
  cmd: string;
  frame: string;
  sent: boolean;
  onFirstRows?: (rows: unknown[]) => void;
  resolve(value: unknown): void;
  reject(text: string): void;
}

export function createBridge(options: BridgeOptions): Bridge {
  const socketUrl = socketUrlFor(options.pageUrl);
  const label = windowLabelFromUrl(options.pageUrl);
  const createSocket =
    options.createSocket ?? ((url: string) => new WebSocket(url) as unknown as SocketLike);
  const baseDelay = options.reconnectDelayMs ?? 250;
  const maxDelay = options.maxReconnectDelayMs ?? 5000;
  const onHandlerError = options.onHandlerError ?? rethrowLater;

  // Every call that has no answer yet, in the order it was made.
  const pending = new Map<number, PendingCall>();
  const eventHandlers = new Map<string, Set<{ handler: EventHandler }>>();
  const windowHandlers = new Set<{ handler: WindowOpHandler }>();
  const reconnectHandlers = new Set<{ handler: () => void }>();

  let nextId = 1;
  let socket: SocketLike | null = null;
  let socketOpen = false;
  let everOpened = false;
  let failedAttempts = 0;
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  let closed = false;

  function runHandler(fn: () => void): void {
    try {
      fn();
    } catch (error) {
      onHandlerError(error);
    }
  }

  function sendCall(call: PendingCall): void {
    socket!.send(call.frame);
    call.sent = true;
  }

  function failPending(reason: 'lost' | 'unreachable' | 'closed'): void {
    const calls = [...pending.values()];
    pending.clear();
    for (const call of calls) {
      if (reason === 'closed') {
        call.reject(`The connection to Vantiro was closed; "${call.cmd}" was not completed`);
      } else if (call.sent) {
        call.reject(`${LOST_ANSWER}"${call.cmd}" finished`);
      } else {
        call.reject(`Could not connect to Vantiro to run "${call.cmd}"`);
      }
    }
  }

  function scheduleReconnect(): void {
    if (closed || reconnectTimer !== null) return;
    const delay = Math.min(maxDelay, baseDelay * 2 ** failedAttempts);
    failedAttempts += 1;
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null;
      connect();
    }, delay);
  }

  function handleFrame(data: unknown): void {
    if (typeof data !== 'string') return;
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (message === null || typeof message !== 'object' || Array.isArray(message)) return;
    const m = message as Record<string, unknown>;

    if (typeof m.id === 'number') {
      const call = pending.get(m.id);
      if (!call) return;
      if ('part' in m) {
        const onFirstRows = call.onFirstRows;
        if (onFirstRows && Array.isArray(m.part)) runHandler(() => onFirstRows(m.part as unknown[]));
        return;
      }
      pending.delete(m.id);
      if ('err' in m) call.reject(errorText(m.err));
      else call.resolve('ok' in m ? m.ok : null);
    } else if (typeof m.event === 'string') {
      const handlers = eventHandlers.get(m.event);
      if (!handlers) return;
      for (const entry of [...handlers]) {
        if (handlers.has(entry)) runHandler(() => entry.handler(m.payload, m.event as string));
      }
    } else if (typeof m.window === 'string') {
      const op = m as WindowOpMessage;
      for (const entry of [...windowHandlers]) {
        if (windowHandlers.has(entry)) runHandler(() => entry.handler(op.window, op));
      }
    }
  }

  function connect(): void {
    if (closed || socket !== null) return;
    let sock: SocketLike;
    try {
      sock = createSocket(socketUrl);
    } catch {
      failPending('unreachable');
      scheduleReconnect();
      return;
    }
    socket = sock;
    sock.onopen = () => {
      if (socket !== sock) return;
      socketOpen = true;
      failedAttempts = 0;
      const isReconnect = everOpened;
      everOpened = true;
      for (const call of pending.values()) {
        if (!call.sent) sendCall(call);
      }
      if (isReconnect) {
        for (const entry of [...reconnectHandlers]) runHandler(entry.handler);
      }
    };
    sock.onmessage = (ev) => {
      if (socket === sock) handleFrame(ev.data);
    };
    sock.onclose = () => {
      if (socket !== sock) return;
      socket = null;
      socketOpen = false;
      failPending('lost');
      scheduleReconnect();
    };
    // An error is always followed by a close, which does the work.
    sock.onerror = () => {};
  }

  function ensureConnecting(): void {
    if (socket === null && reconnectTimer === null) connect();
  }

  function invoke<T = unknown>(cmd: string, args: CommandArgs = {}, options: InvokeOptions = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      if (closed) {
        reject(`The connection to Vantiro was closed; "${cmd}" was not run`);
        return;
      }
      let frame: string;
      const id = nextId++;
      try {
        frame = JSON.stringify({ id, cmd, args });
      } catch (error) {
        reject(`Could not send "${cmd}": ${error instanceof Error ? error.message : String(error)}`);
        return;
      }
      const call: PendingCall = {
        cmd,
        frame,
        sent: false,
        onFirstRows: options.onFirstRows,
        resolve: resolve as (value: unknown) => void,
        reject,
      };
      pending.set(id, call);
      if (socket !== null && socketOpen && socket.readyState === SOCKET_OPEN) sendCall(call);
      else ensureConnecting();
    });
  }

  function addTo<E>(set: Set<E>, entry: E): Unlisten {
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  function listen(event: string, handler: EventHandler): Unlisten {
    let handlers = eventHandlers.get(event);
    if (!handlers) {
      handlers = new Set();
      eventHandlers.set(event, handlers);
    }
    ensureConnecting();
    return addTo(handlers, { handler });
  }

  function onWindowOp(handler: WindowOpHandler): Unlisten {
    ensureConnecting();
    return addTo(windowHandlers, { handler });
  }

  function onReconnect(handler: () => void): Unlisten {
    return addTo(reconnectHandlers, { handler });
  }

  function reportFocus(focused: boolean): void {
    if (socket !== null && socketOpen && socket.readyState === SOCKET_OPEN) {
      socket.send(JSON.stringify({ focus: focused }));
    }
  }

  function close(): void {
    if (closed) return;
    closed = true;
    if (reconnectTimer !== null) clearTimeout(reconnectTimer);
    reconnectTimer = null;
    const sock = socket;
    socket = null;
    socketOpen = false;
    failPending('closed');
    sock?.close();
  }

  connect();

  return {
    invoke,
    listen,
    onWindowOp,
    onReconnect,
    reportFocus,
    currentWindowLabel: () => label,
    close,
  };
}
