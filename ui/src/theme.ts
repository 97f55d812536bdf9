// Light or dark palette: the "dark" class on the root element switches it.

export type ThemeSetting = 'light' | 'dark' | 'system';

export function themeIsDark(setting: unknown, systemPrefersDark: boolean): boolean {
  if (setting === 'dark') return true;
  if (setting === 'light') return false;
  return systemPrefersDark;
}

/** Keeps the root element's "dark" class in step with the setting and the system preference. */
export function followTheme(setting: unknown): () => void {
  const query = window.matchMedia('(prefers-color-scheme: dark)');
  const apply = () =>
    document.documentElement.classList.toggle('dark', themeIsDark(setting, query.matches));
  apply();
  query.addEventListener('change', apply);
  return () => query.removeEventListener('change', apply);
}
