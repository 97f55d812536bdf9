/*
 * The bridge for this page load: the one module through which the page talks to
 * the core (see bridge.ts for the wire format). The socket is opened on first use;
 * the page address, and with it the window token, is read once when the page loads
 * and kept in memory only.
 */
import {
  applyWindowOp,
  attachmentUrl,
  createBridge,
  windowLabelFromUrl,
  type Bridge,
  type CommandArgs,
  type EventHandler,
  type InvokeOptions,
  type Unlisten,
  type WindowLabel,
  type WindowOpHandler,
} from './bridge';

export type {
  CommandArgs,
  EventHandler,
  InvokeOptions,
  Unlisten,
  WindowLabel,
  WindowOpHandler,
  WindowOpMessage,
} from './bridge';
export { attachmentUrl };

const PAGE_URL = window.location.href;

let bridge: Bridge | null = null;

function current(): Bridge {
  bridge ??= createBridge({ pageUrl: PAGE_URL });
  return bridge;
}

/** Runs a core command; resolves with its result, rejects with the plain error text. */
export function invoke<T = unknown>(cmd: string, args?: CommandArgs, options?: InvokeOptions): Promise<T> {
  return current().invoke<T>(cmd, args, options);
}

/** Subscribes to a broadcast event of the core; the handler gets the payload. */
export function listen(event: string, handler: EventHandler): Unlisten {
  return current().listen(event, handler);
}

/** Subscribes to the operations the core addresses to this window. */
export function onWindowOp(handler: WindowOpHandler): Unlisten {
  return current().onWindowOp(handler);
}

/** Runs after a lost connection came back; broadcast events may have been missed meanwhile. */
export function onReconnect(handler: () => void): Unlisten {
  return current().onReconnect(handler);
}

/** Reports this window's focus changes to the core. */
export function reportFocusChanges(): void {
  window.addEventListener('focus', () => current().reportFocus(true));
  window.addEventListener('blur', () => current().reportFocus(false));
}

export function currentWindowLabel(): WindowLabel {
  return windowLabelFromUrl(PAGE_URL);
}

/**
 * Lets this page act on the core's window operations itself (close, focus,
 * title), which is what a plain browser tab standing in for a window needs.
 */
export function actOnWindowOpsInPage(): Unlisten {
  return onWindowOp((op, message) => applyWindowOp(op, message, window, document));
}
