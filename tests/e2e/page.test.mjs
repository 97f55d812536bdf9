// The page in a real browser against the real executable: the main page
// loads through the authenticated transport, runs its start-up calls without
// a single policy or script error, and the splash page fills in its texts.
//   node --test tests/e2e/
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(join(root, 'ui/package.json'));
const { chromium } = require('playwright-core');
const executable = process.env.VANTIRO_EXE ?? join(root, 'build-san/vantiro');
const screenshots = process.env.VANTIRO_SCREENSHOTS ?? join(root, 'build-san/e2e');

let home;
let app;
let address;
let browser;

function startApp() {
  return new Promise((resolveStart, rejectStart) => {
    const env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_STATE_HOME: join(home, '.local/state'),
      XDG_CONFIG_HOME: join(home, '.config'),
    };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    app = spawn(executable, ['--headless', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let seen = '';
    app.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = seen.match(/Vantiro is running at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/);
      if (match && !address) {
        address = match[1];
        resolveStart();
      }
    });
    app.on('exit', (code) => rejectStart(new Error(`vantiro exited with ${code}`)));
  });
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'vantiro-e2e-'));
  mkdirSync(screenshots, { recursive: true });
  await startApp();
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  app?.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
});

function collectProblems(page) {
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(String(error)));
  return problems;
}

test('main page loads its data through the socket without errors', async () => {
  const page = await browser.newPage();
  const problems = collectProblems(page);
  await page.goto(address);
  const path = page.locator('.status-bar-path');
  await path.waitFor({ timeout: 15000 });
  assert.equal(await path.textContent(), join(home, '.local/share/com.morvale.vantiro'));
  await page.screenshot({ path: join(screenshots, 'main.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('splash page shows its version and status texts', async () => {
  const page = await browser.newPage();
  const problems = collectProblems(page);
  await page.goto(address); // sets the cookie that admits the other pages
  await page.goto(new URL('/splashscreen.html', address).href);
  assert.equal(await page.locator('#ver').textContent(), 'v0.1.0');
  assert.equal(await page.locator('#status').textContent(), 'Loading…');
  await page.screenshot({ path: join(screenshots, 'splash.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a page without the token is refused', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const response = await page.goto(new URL('/index.html', address).href);
  assert.equal(response.status(), 401);
  await context.close();
});
