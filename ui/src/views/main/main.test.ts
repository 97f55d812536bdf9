import { describe, expect, it } from 'vitest';
import { editorFontSize, editorFontValue, steppedZoom, windowTitle, wordCount } from './look';
import { shortcutFor, type KeyPress, type ShortcutContext } from './shortcuts';

describe('zoom', () => {
  it.each([
    [300, 10, 300],
    [50, -10, 50],
    [100, 10, 110],
    [55, -10, 50],
  ])('%i stepped by %i is %i', (zoom, step, result) => {
    expect(steppedZoom(zoom, step)).toBe(result);
  });
  it.each([
    [100, '15px'],
    [110, '17px'],
    [50, '8px'],
    [300, '45px'],
  ])('zoom %i gives the editor %s', (zoom, size) => {
    expect(editorFontSize(zoom)).toBe(size);
  });
});

describe('look', () => {
  it.each([
    ['Segoe UI', '"Segoe UI"'],
    ['serif', 'serif'],
    ['Noto Sans, Bold', '"Noto Sans, Bold"'],
  ])('font %s is applied as %s', (name, value) => {
    expect(editorFontValue(name)).toBe(value);
  });

  it.each([
    ['', 0],
    ['*Friday, July 4, 2025 · 9:05 AM*\n\n---\n\n', 7],
    ["don't stop well-known rock’n’roll", 4],
    ['# Heading\n- item one', 3],
    ['naïve café 42', 3],
  ])('%j has %i words', (text, words) => {
    expect(wordCount(text)).toBe(words);
  });

  it('titles the window after the active note', () => {
    expect(windowTitle('Plans')).toBe('Plans — Vantiro');
    expect(windowTitle('')).toBe('Vantiro');
    expect(windowTitle(null)).toBe('Vantiro');
  });
});

describe('shortcuts', () => {
  const press = (key: string, extra: Partial<KeyPress> = {}): KeyPress => ({
    key, ctrlKey: false, metaKey: false, shiftKey: false, repeat: false, ...extra,
  });
  const context: ShortcutContext = { findOpen: false, tabActive: true, focusInField: false };

  it.each([
    ['Ctrl+N', press('n', { ctrlKey: true }), context, 'new-note'],
    ['Ctrl+N held down', press('n', { ctrlKey: true, repeat: true }), context, null],
    ['Ctrl+Shift+N', press('N', { ctrlKey: true, shiftKey: true }), context, null],
    ['Meta+W', press('w', { metaKey: true }), context, 'close-tab'],
    ['Ctrl+Shift+D', press('D', { ctrlKey: true, shiftKey: true }), context, 'toggle-dictation'],
    ['Ctrl++', press('+', { ctrlKey: true, shiftKey: true }), context, 'zoom-in'],
    ['Ctrl+-', press('-', { ctrlKey: true }), context, 'zoom-out'],
    ['Ctrl+0', press('0', { ctrlKey: true }), context, 'zoom-reset'],
    ['Ctrl+,', press(',', { ctrlKey: true }), context, 'settings'],
    ['F2 in the editor', press('F2'), context, 'focus-title'],
    ['F2 in the search field', press('F2'), { ...context, focusInField: true }, null],
    ['F2 without a tab', press('F2'), { ...context, tabActive: false }, null],
    ['Escape with the find bar open', press('Escape'), { ...context, findOpen: true }, 'close-find'],
    ['Escape otherwise', press('Escape'), context, null],
    ['a plain letter', press('n'), context, null],
  ])('%s', (_case, keys, ctx, shortcut) => {
    expect(shortcutFor(keys, ctx)).toBe(shortcut);
  });
});
