// Which window-wide shortcut a key press means, if any. The Windows (meta) key
// counts as Ctrl, Alt is not looked at, auto-repeats never act.

export type Shortcut =
  | 'close-find'
  | 'focus-title'
  | 'toggle-dictation'
  | 'new-note'
  | 'print'
  | 'quick-switcher'
  | 'find'
  | 'replace'
  | 'close-tab'
  | 'zoom-in'
  | 'zoom-out'
  | 'zoom-reset'
  | 'settings';

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

export interface ShortcutContext {
  findOpen: boolean;
  tabActive: boolean;
  /** The focus is in an input, a text area or the sidebar tree. */
  focusInField: boolean;
}

const CTRL_ONLY: Record<string, Shortcut> = {
  n: 'new-note',
  p: 'print',
  k: 'quick-switcher',
  f: 'find',
  h: 'replace',
  w: 'close-tab',
};

const CTRL_ANY_SHIFT: Record<string, Shortcut> = {
  '=': 'zoom-in',
  '+': 'zoom-in',
  '-': 'zoom-out',
  '0': 'zoom-reset',
  ',': 'settings',
};

export function shortcutFor(press: KeyPress, context: ShortcutContext): Shortcut | null {
  if (press.repeat) return null;
  const key = press.key.toLowerCase();
  const ctrl = press.ctrlKey || press.metaKey;
  if (!ctrl) {
    if (key === 'escape' && context.findOpen) return 'close-find';
    if (key === 'f2' && context.tabActive && !context.focusInField) return 'focus-title';
    return null;
  }
  if (press.shiftKey && key === 'd') return 'toggle-dictation';
  if (!press.shiftKey && key in CTRL_ONLY) return CTRL_ONLY[key];
  return CTRL_ANY_SHIFT[key] ?? null;
}
