// The page in a real browser against the real executable: the main window
// appears without a single policy or script error, the splash page fills in
// its texts, and a page without the token is refused.
//   node --test tests/e2e/
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { collectProblems, launchBrowser, openMainWindow, screenshots, startApp } from './support.mjs';

let running;
let browser;

before(async () => {
  running = await startApp();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  running?.stop();
});

test('the main window appears without errors', async () => {
  const page = await browser.newPage();
  const problems = collectProblems(page);
  await openMainWindow(page, running.address);
  await page.getByText('No notes yet — Ctrl+N').waitFor();
  assert.equal(await page.title(), 'Vantiro');
  await page.screenshot({ path: join(screenshots, 'main.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('splash page shows its version and status texts', async () => {
  const page = await browser.newPage();
  const problems = collectProblems(page);
  await page.goto(running.address); // sets the cookie that admits the other pages
  await page.goto(new URL('/splashscreen.html', running.address).href);
  assert.equal(await page.locator('#ver').textContent(), 'v0.1.0');
  assert.equal(await page.locator('#status').textContent(), 'Loading…');
  await page.screenshot({ path: join(screenshots, 'splash.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a page without the token is refused', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const response = await page.goto(new URL('/index.html', running.address).href);
  assert.equal(response.status(), 401);
  await context.close();
});
