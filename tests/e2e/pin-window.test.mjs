// "Pin window" in a browser tab standing in for the main window: the setting
// is stored, the window record follows it (a browser tab cannot stay on top
// itself, which the page takes silently), and a page loaded with the setting
// on pins its window at start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { callCore, eventually, startMainWindow } from './support.mjs';

let session;
let page;
let problems;

before(async () => {
  session = await startMainWindow({ viewport: { width: 1100, height: 720 } });
  ({ page, problems } = session);
});

after(() => session?.close());

const pin = () => page.getByRole('button', { name: 'Pin window' });
const windowOnTop = () => callCore(page, 'plugin:window|is_always_on_top', {});
const storedPin = async () => (await callCore(page, 'get_settings', {})).always_on_top;

test('the button pins and unpins the window and lights up while on', async () => {
  assert.equal(await windowOnTop(), false);
  for (const on of [true, false]) {
    await pin().click();
    await eventually(async () => (await windowOnTop()) === on);
    assert.equal(await storedPin(), on);
    assert.equal(await pin().getAttribute('aria-pressed'), String(on));
  }
  assert.equal(await page.locator('.toast').count(), 0);
});

test('a page loaded with the setting on pins its window', async () => {
  await callCore(page, 'set_setting', { key: 'always_on_top', value: true });
  await callCore(page, 'plugin:window|set_always_on_top', { alwaysOnTop: false });
  await page.reload();
  await eventually(async () => (await windowOnTop()) === true);
  assert.equal(await pin().getAttribute('aria-pressed'), 'true');
});

test('no script error along the way', () => {
  assert.deepEqual(problems, []);
});
