// Escape over stacked dialogs, in Chromium against the real executable: the
// path dialog that a browser tab shows in place of a native file dialog sits
// over Settings, and Escape must close that one only. Also the hotkey field,
// which keeps Escape to itself while it captures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { callCore, eventually, screenshots, startMainWindow } from './support.mjs';

let session;
let page;

before(async () => {
  session = await startMainWindow({ viewport: { width: 1100, height: 720 } });
  page = session.page;
});

after(async () => {
  await session?.close();
});

const settings = () => page.getByRole('dialog', { name: 'Settings' });

async function openSettings(section) {
  await page.keyboard.press('Control+,');
  await settings().waitFor();
  await settings().getByRole('button', { name: section, exact: true }).click();
}

for (const [section, button, title, shot] of [
  ['General', 'Change notes folder', 'Choose notes folder', 'escape-notes-folder'],
  ['Speech models', 'Add custom model…', 'Choose a whisper.cpp model file', 'escape-custom-model'],
  ['Diagnostics', 'Export…', 'Export logs', 'escape-log-export'],
]) {
  test(`Escape in the "${title}" dialog over Settings closes that dialog only`, async () => {
    const notesDir = await callCore(page, 'get_notes_dir', {});
    await openSettings(section);
    await settings().getByRole('button', { name: button }).click();
    const pathDialog = page.getByRole('dialog', { name: title });
    await pathDialog.waitFor();
    await eventually(() => pathDialog.getByLabel('File path').evaluate((field) => document.activeElement === field));
    await page.screenshot({ path: join(screenshots, `${shot}-open.png`) });

    await page.keyboard.press('Escape');
    await pathDialog.waitFor({ state: 'detached' });
    // Settings is still there, a moment later too (its closing would be a re-render away).
    await page.waitForTimeout(300);
    assert.equal(await settings().count(), 1);
    await page.screenshot({ path: join(screenshots, `${shot}-after-escape.png`) });
    assert.equal(await callCore(page, 'get_notes_dir', {}), notesDir);

    await page.keyboard.press('Escape');
    await settings().waitFor({ state: 'detached' });
  });
}

test('the hotkey field keeps Escape: alone it is refused, with a modifier it is sent, and Settings stays', async () => {
  await openSettings('Dictation');
  const field = settings().getByLabel('Push-to-talk hotkey');
  const before = (await callCore(page, 'get_settings', {})).ptt_hotkey ?? null;
  await field.click();
  await eventually(async () => (await field.inputValue()) === 'Press keys…');
  await page.keyboard.press('Escape');
  await settings().getByRole('alert').getByText(/^“escape” would be taken from every app/).waitFor();
  assert.equal(await field.inputValue(), 'Press keys…');
  assert.equal(await settings().count(), 1);
  await page.screenshot({ path: join(screenshots, 'escape-hotkey-refused.png') });

  // The core answers (registered, or no X display to register on); either way the dialog stays.
  await page.keyboard.press('Control+Alt+Escape');
  await page.getByRole('status').filter({ hasText: /ctrl\+alt\+escape/ }).waitFor();
  assert.equal(await settings().count(), 1);
  await page.screenshot({ path: join(screenshots, 'escape-hotkey-sent.png') });
  const stored = (await callCore(page, 'get_settings', {})).ptt_hotkey ?? null;
  assert.ok(stored === 'ctrl+alt+escape' || stored === before, `stored ${stored}`);

  await page.keyboard.press('Escape');
  await settings().waitFor({ state: 'detached' });
  assert.deepEqual(session.problems, []);
});

test('the core refuses a key alone whoever asks, and keeps the stored hotkey', async () => {
  const before = (await callCore(page, 'get_settings', {})).ptt_hotkey ?? null;
  const refusal =
    "invalid hotkey 'enter': 'enter' needs ctrl, alt or super with it — only f1–f24 may stand alone, since the hotkey is taken from every application";
  await assert.rejects(callCore(page, 'set_ptt_hotkey', { hotkey: 'enter', enabled: true }), (error) =>
    error.message.includes(refusal),
  );
  assert.equal((await callCore(page, 'get_settings', {})).ptt_hotkey ?? null, before);
});
