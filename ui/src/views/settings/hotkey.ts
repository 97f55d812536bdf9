// The hotkey text of a key press in the capture field.

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS', 'Super', 'Hyper', 'AltGraph']);

/** The combination for a press, or null for a modifier pressed alone (capturing goes on). */
export function hotkeyOf(press: KeyPress): string | null {
  if (MODIFIER_KEYS.has(press.key)) return null;
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('ctrl');
  if (press.altKey) parts.push('alt');
  if (press.shiftKey) parts.push('shift');
  if (press.metaKey) parts.push('super');
  parts.push(press.key === ' ' ? 'space' : press.key.toLowerCase());
  return parts.join('+');
}

const FUNCTION_KEY = /^F([1-9]|1[0-9]|2[0-4])$/;

/**
 * Why a combination may not become the system-wide hotkey, or null when it may.
 * The hotkey is taken from every application while it is held, so a key alone
 * (Enter, Escape, an arrow, a letter, the space bar) would stop working
 * everywhere; only F1–F24 may stand alone. Shift is not enough: Shift+Enter and
 * capitals are typing too.
 */
export function hotkeyRefusal(press: KeyPress, combination: string): string | null {
  if (press.ctrlKey || press.altKey || press.metaKey || FUNCTION_KEY.test(press.key)) return null;
  return `“${combination}” would be taken from every app while it is the push-to-talk hotkey — hold Ctrl, Alt or Super with it (F1–F24 may stand alone)`;
}

export const DEFAULT_HOTKEY = 'ctrl+shift+space';
