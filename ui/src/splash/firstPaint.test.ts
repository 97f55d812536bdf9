// @vitest-environment jsdom
// The splash's first frame is drawn before its script runs (or when it never
// does): everything it shows is in its markup, styled by its own inline styles.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { inlineVersion } from './inlineVersion';

// jsdom's URL is not the one node's file functions take: paths instead.
const ui = join(dirname(fileURLToPath(import.meta.url)), '../..');
const pkg = JSON.parse(readFileSync(join(ui, 'package.json'), 'utf8'));
const source = readFileSync(join(ui, 'splashscreen.html'), 'utf8');

function builtSplash(): Document {
  // jsdom runs no script of the page: what it holds is the markup alone.
  return new DOMParser().parseFromString(inlineVersion(source, pkg.version), 'text/html');
}

describe('the splash without its script', () => {
  const doc = builtSplash();
  const text = (selector: string) => doc.querySelector(selector)?.textContent?.trim();

  it.each([
    ['the product name', '.name', 'Vantiro'],
    ['the tagline', '.tagline', 'Your private, offline notebook'],
    ['the status', '#status', 'Loading…'],
    ['the version', '#ver', `v${pkg.version}`],
  ])('shows %s', (_what, selector, expected) => {
    expect(text(selector)).toBe(expected);
  });

  it('draws its logo mark inline: a dot and three arcs fading out', () => {
    const mark = doc.querySelector('svg.mark');
    expect(mark).not.toBeNull();
    expect(mark!.querySelectorAll('circle')).toHaveLength(1);
    const arcs = [...mark!.querySelectorAll('path')].map((arc) => arc.getAttribute('opacity'));
    expect(arcs).toEqual(['1', '0.55', '0.28']);
  });

  it('needs no stylesheet or image from the server to paint', () => {
    expect(doc.querySelectorAll('link[rel="stylesheet"], img, style[src]')).toHaveLength(0);
    expect(doc.querySelector('style')?.textContent).toContain('--accent');
  });

  it('leaves no placeholder behind', () => {
    expect(doc.documentElement.outerHTML).not.toContain('%VANTIRO_VERSION%');
  });
});
