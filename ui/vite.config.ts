import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { inlineVersion } from './src/splash/inlineVersion';

const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as {
  version: string;
};

// Two pages at the root of dist/: the main page (every window except the splash)
// and the self-contained splash page. Everything else lands under dist/assets/.
// The core serves dist/ from the root of its loopback origin, so absolute
// "/assets/..." URLs are right for both pages, whatever query string they carry.
export default defineConfig({
  base: '/',
  define: {
    __VANTIRO_VERSION__: JSON.stringify(pkg.version),
  },
  plugins: [{ name: 'inline-version', transformIndexHtml: (html) => inlineVersion(html, pkg.version) }],
  // TSX goes through esbuild's own JSX transform (React 17+ automatic runtime).
  esbuild: {
    jsx: 'automatic',
  },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // Both windows run in current engines; the polyfill would only add
    // script to the splash page.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: fileURLToPath(new URL('./index.html', import.meta.url)),
        splashscreen: fileURLToPath(new URL('./splashscreen.html', import.meta.url)),
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    setupFiles: ['src/testSetup.ts'],
    // Bounds, not waits: a loaded two-core machine is far slower than a desk.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
