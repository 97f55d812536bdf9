import { afterEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { startSplash } from './splash';

function fakeSplashDocument() {
  const elements = {
    ver: { textContent: '' as string | null },
    status: { textContent: '' as string | null },
  };
  const doc = {
    getElementById: (id: string) => elements[id as keyof typeof elements] ?? null,
  };
  return { doc, elements };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('splash script', () => {
  it('shows the version and "Loading…" until 2.5 s have passed, then "Preparing your notes…"', () => {
    vi.useFakeTimers();
    const { doc, elements } = fakeSplashDocument();
    startSplash(doc, '0.1.0');
    expect(elements.ver.textContent).toBe('v0.1.0');
    expect(elements.status.textContent).toBe('Loading…');
    vi.advanceTimersByTime(2499);
    expect(elements.status.textContent).toBe('Loading…');
    vi.advanceTimersByTime(1);
    expect(elements.status.textContent).toBe('Preparing your notes…');
    vi.advanceTimersByTime(60_000);
    expect(elements.status.textContent).toBe('Preparing your notes…');
  });

  it('uses the version from package.json', () => {
    const pkg = JSON.parse(readFileSync(new URL('../../package.json', import.meta.url), 'utf8'));
    expect(pkg.version).toBe('0.1.0');
    expect(__VANTIRO_VERSION__).toBe(pkg.version);
  });
});
