// The page in a browser tab, where the core has no desktop window to show a
// dialog on: every file and folder choice goes through the page's own path
// dialog, the diagnostics summary goes to the browser's clipboard, and PDF
// export says it needs the desktop window before it asks for anything.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { callCore, root, screenshots, startMainWindow } from './support.mjs';

const fixtureTool = process.env.VANTIRO_FIXTURE_TOOL ?? join(root, 'build-san/tests/make_page_fixtures');

let session;
let page;
let problems;
let home;
let fixtures;

before(async () => {
  fixtures = mkdtempSync(join(tmpdir(), 'vantiro-e2e-tab-fixtures-'));
  execFileSync(fixtureTool, [fixtures, 'hello world']);
  session = await startMainWindow({
    viewport: { width: 1100, height: 720 },
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  ({ page, problems } = session);
  home = session.running.home;
});

after(async () => {
  await session?.close();
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

const settings = () => page.getByRole('dialog', { name: 'Settings' });
const toast = (text) => page.getByRole('status').filter({ hasText: text });

async function openSettings(section) {
  if ((await settings().count()) === 0) {
    await page.keyboard.press('Control+,');
    await settings().waitFor();
  }
  await settings().getByRole('button', { name: section, exact: true }).click();
}

/** Answers the page's own path dialog; resolves with the path it suggested. */
async function answerInPage(title, confirm, path, screenshot) {
  const dialog = page.getByRole('dialog', { name: title });
  await dialog.waitFor();
  const field = dialog.getByLabel('File path');
  const suggested = await field.inputValue();
  if (screenshot) await page.screenshot({ path: join(screenshots, screenshot) });
  await field.fill(path);
  await dialog.getByRole('button', { name: confirm, exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  return suggested;
}

test('the notes folder is chosen in the page and the notes are mirrored there', async () => {
  const folder = join(home, 'Synced notes');
  mkdirSync(folder);
  await openSettings('General');
  await settings().getByRole('button', { name: 'Change notes folder' }).click();
  const suggested = await answerInPage('Choose notes folder', 'Choose', folder, 'path-dialog-folder.png');
  assert.equal(suggested, `${join(home, 'Documents')}/`);
  await toast(`mirrored to ${folder}`).waitFor();
  assert.equal(await callCore(page, 'get_notes_dir', {}), folder);
});

test('a cancelled folder dialog changes nothing', async () => {
  const before = await callCore(page, 'get_data_dir', {});
  await settings().getByRole('button', { name: 'Change data folder' }).click();
  const dialog = page.getByRole('dialog', { name: 'Choose data folder' });
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await callCore(page, 'get_data_dir', {}), before);
  assert.equal(await settings().count(), 1);
});

test('the data folder is chosen in the page and kept for the next start', async () => {
  const folder = join(home, 'Vantiro data');
  await settings().getByRole('button', { name: 'Change data folder' }).click();
  await answerInPage('Choose data folder', 'Choose', folder);
  await toast('Data folder set — restart Vantiro to apply').waitFor();
  const override = join(home, '.local/share/com.morvale.vantiro/data-dir-override.txt');
  assert.equal(readFileSync(override, 'utf8').trim(), folder);
});

test('a custom model file is chosen in the page and added', async () => {
  await openSettings('Speech models');
  await settings().getByText('(models/custom)').waitFor();
  await settings().getByRole('button', { name: 'Add custom model…' }).click();
  await answerInPage('Choose a whisper.cpp model file', 'Open', join(fixtures, 'phrase.bin'));
  await toast('Custom model added').waitFor();
  const models = await callCore(page, 'list_models', {});
  assert.ok(models.some((model) => model.id === 'custom:phrase.bin'), JSON.stringify(models));
});

test('the diagnostics summary goes to the browser clipboard and the logs are exported to the chosen path', async () => {
  await openSettings('Diagnostics');
  await settings().getByRole('button', { name: 'Run', exact: true }).click();
  await settings().getByRole('button', { name: 'Copy summary' }).click();
  await toast('Diagnostics summary copied').waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /^Vantiro diagnostics\n\[(PASS|WARN|FAIL)\] /);

  const dest = join(home, 'exports', 'logs.zip');
  mkdirSync(join(home, 'exports'));
  await settings().getByRole('button', { name: 'Export…' }).click();
  const suggested = await answerInPage('Export logs', 'Save', dest);
  // Beside the notes folder chosen above.
  assert.equal(suggested, `${home}/vantiro-logs.zip`);
  await toast(/Exported \d+ log files?/).waitFor();
  assert.equal(readFileSync(dest).subarray(0, 2).toString(), 'PK');
});

test('PDF export says it needs the desktop window and asks for no path', async () => {
  await settings().getByRole('button', { name: 'Done' }).click();
  await settings().waitFor({ state: 'detached' });
  await page.keyboard.press('Control+n');
  await page.getByLabel('Note text').waitFor();
  await page.getByRole('button', { name: 'Note actions — print, export, copy, share' }).click();
  await page.getByRole('menuitem', { name: 'Export' }).hover();
  await page.getByRole('menuitem', { name: 'PDF…', exact: true }).click();
  await toast('needs the desktop window').waitFor();
  assert.equal(await page.getByLabel('File path').count(), 0);
  assert.equal(await page.locator('#print-root').count(), 0);
  assert.equal(existsSync(join(home, 'Documents', 'Untitled.pdf')), false);
});

test('no script or console errors', () => {
  assert.deepEqual(problems, []);
});
