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

/**
 * Why a combination may not become the system-wide hotkey, or null when it may.
 * A key that types text (a letter, digit, symbol or the space bar), alone or
 * with only Shift, would be taken from every application while it is held.
 */
export function hotkeyRefusal(press: KeyPress, combination: string): string | null {
  const typesText = press.key === ' ' || [...press.key].length === 1;
  if (!typesText || press.ctrlKey || press.altKey || press.metaKey) return null;
  return `“${combination}” types text, so as a system-wide hotkey it would stop typing in every app — hold Ctrl, Alt or Super with it`;
}

export const DEFAULT_HOTKEY = 'ctrl+shift+space';
