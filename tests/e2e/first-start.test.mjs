// A first start in Chromium against the real executable: the welcome screen with
// the speech models covers a fresh data folder until it is answered, the
// crash-report question follows (the window's shortcuts stay still under both),
// and after a restart on the same data neither comes back; the start-up tip
// shows instead and moves on to the next tip.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { callCore, collectProblems, launchBrowser, screenshots, startApp } from './support.mjs';

let running;
let browser;
let page;
let problems;

const welcome = () => page.getByRole('dialog', { name: 'Welcome to Vantiro' });
const crashQuestion = () => page.getByRole('dialog', { name: 'Help fix crashes?' });
const tip = () => page.getByRole('dialog', { name: 'Did you know?' });

async function openPage() {
  page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  problems = collectProblems(page);
  await page.goto(running.address);
}

before(async () => {
  running = await startApp('vantiro-e2e-first-start-');
  browser = await launchBrowser();
  await openPage();
});

after(async () => {
  await browser?.close();
  running?.stop();
});

test('a fresh data folder opens on the welcome screen with the speech models', async () => {
  await welcome().waitFor({ timeout: 15000 });
  const baseModel = welcome().locator('[data-model-id="base.en"]');
  await baseModel.getByRole('button', { name: 'Download' }).waitFor();
  await page.screenshot({ path: join(screenshots, 'welcome.png') });
  // Not answered yet: it is still there after a reload.
  await page.reload();
  await welcome().waitFor();
});

test("the window's shortcuts stay still behind the welcome screen and the crash-report question", async () => {
  await page.keyboard.press('Control+n');
  await page.keyboard.press('Control+k');
  assert.equal(await page.locator('.switcher').count(), 0);
  await welcome().getByRole('button', { name: 'Start taking notes' }).click();
  await welcome().waitFor({ state: 'detached' });
  await crashQuestion().waitFor();
  await page.keyboard.press('Control+n');
  await page.keyboard.press('Control+,');
  assert.equal(await page.locator('.settings-dialog').count(), 0);
  await page.screenshot({ path: join(screenshots, 'crash-question.png') });
  assert.deepEqual(await callCore(page, 'list_notes', { sort: 'modified', trashed: false }), []);
});

test('answering the crash-report question stores both first-start answers', async () => {
  await crashQuestion().getByRole('button', { name: 'Not now' }).click();
  await crashQuestion().waitFor({ state: 'detached' });
  const settings = await callCore(page, 'get_settings', {});
  assert.equal(settings.onboarding_done, true);
  assert.equal(settings.crash_prompt_done, true);
  assert.deepEqual(problems, []);
});

test('after a restart on the same data a tip shows instead, and the next start shows the next tip', async () => {
  await page.close();
  running.stop({ keepHome: true });
  await running.exited;
  running = await startApp('vantiro-e2e-first-start-', { home: running.home });
  await openPage();

  // The tip appears only once the settings have loaded, so by then the welcome
  // screen would have shown had it been due.
  await tip().getByText('Tip 1 of 10').waitFor({ timeout: 15000 });
  await page.screenshot({ path: join(screenshots, 'tip.png') });
  assert.equal(await welcome().count(), 0);
  assert.equal(await crashQuestion().count(), 0);
  await page.keyboard.press('Escape');
  await tip().waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnwick-tip-index')), '1');

  await page.reload();
  await tip().getByText('Tip 2 of 10').waitFor();
  await tip().getByRole('button', { name: 'Got it' }).click();
  await tip().waitFor({ state: 'detached' });
  assert.deepEqual(problems, []);
});
