import { describe, expect, it } from 'vitest';
import { themeIsDark } from './theme';

describe('theme', () => {
  it.each([
    ['dark', false, true],
    ['dark', true, true],
    ['light', true, false],
    ['light', false, false],
    ['system', true, true],
    ['system', false, false],
    [undefined, true, true],
    [undefined, false, false],
  ])('setting %s with the system preferring dark = %s is dark: %s', (setting, systemDark, dark) => {
    expect(themeIsDark(setting, systemDark)).toBe(dark);
  });
});
