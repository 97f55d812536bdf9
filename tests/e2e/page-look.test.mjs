// The look of the page and its small behaviours, in Chromium against the real
// executable with the fake microphone and a tiny generated speech model: the
// floating dictation button through a whole take, a toast beside the running
// dictation bar, code blocks and highlights in both themes, the sidebar's
// context menu, wiki-link suggestions after Escape, copying a selection as
// Markdown, the active tab among many, the hotkey field's refusals, and
// screenshots of both themes (main window, settings, welcome, dictation bar).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { callCore, collectProblems, eventually, launchBrowser, newNoteIn, openMainWindow, root, screenshots, startApp } from './support.mjs';

const fixtureTool = process.env.VANTIRO_FIXTURE_TOOL ?? join(root, 'build-san/tests/make_page_fixtures');
const PHRASE = 'hello world';

let fixtures;
let running;
let browser;
let page;
let problems;

before(async () => {
  fixtures = mkdtempSync(join(tmpdir(), 'vantiro-e2e-look-'));
  execFileSync(fixtureTool, [fixtures, PHRASE]);
  running = await startApp('vantiro-e2e-look-', {
    env: { TARNWICK_FAKE_MIC: join(fixtures, 'clip.wav'), TARNWICK_TRANSCRIBE_THREADS: '2' },
  });
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(running.address).origin });
  page = await context.newPage();
  problems = collectProblems(page);
  await page.emulateMedia({ colorScheme: 'light' });
  await openMainWindow(page, running.address);
  const model = await callCore(page, 'add_custom_model', { path: join(fixtures, 'phrase.bin') });
  await callCore(page, 'set_active_model', { modelId: typeof model === 'string' ? model : 'custom:phrase.bin' });
});

after(async () => {
  await browser?.close();
  running?.stop();
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

const noteText = () => page.getByLabel('Note text');
const toast = () => page.locator('.toast');
const isDark = () => page.evaluate(() => document.documentElement.classList.contains('dark'));
const shot = (name) => page.screenshot({ path: join(screenshots, name) });

async function useTheme(scheme) {
  await page.emulateMedia({ colorScheme: scheme });
  await eventually(async () => (await isDark()) === (scheme === 'dark'));
}

const newNote = (title, body) => newNoteIn(page, title, body);

/** Replaces the open note's body through the Markdown source view. */
async function writeSource(markdown) {
  await page.getByRole('button', { name: 'Edit markdown source' }).click();
  await page.getByLabel('Markdown source').fill(markdown);
  await page.getByRole('button', { name: 'Back to rich editing' }).click();
  await noteText().waitFor();
}

function overlaps(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

const style = (locator, property) => locator.evaluate((element, name) => getComputedStyle(element)[name], property);

test('with no note open there is no dictation button', async () => {
  await page.getByText('Open a note from the sidebar, or press Ctrl+N').waitFor();
  assert.equal(await page.locator('.dictation-button').count(), 0);
});

test('the dictation button sits over the editor, turns red to stop a take and rests while it is transcribed', async () => {
  await callCore(page, 'set_setting', { key: 'vad_silence_ms', value: 0 });
  await page.reload();
  await page.getByText('Open a note from the sidebar, or press Ctrl+N').waitFor();
  await newNote('Dictated');
  await toast().waitFor({ state: 'detached' });
  const button = page.locator('.dictation-button');
  assert.equal(await button.getAttribute('title'), 'Dictate into this note (Ctrl+Shift+D)');

  // Over the editor's own area, clear of the related-notes panel and the status bar.
  const box = await button.boundingBox();
  const editor = await page.locator('.note-area').boundingBox();
  const panel = await page.locator('.related-panel').boundingBox();
  assert.ok(box.x >= editor.x && box.x + box.width <= editor.x + editor.width, 'inside the editor horizontally');
  assert.ok(box.y >= editor.y && box.y + box.height <= editor.y + editor.height, 'inside the editor vertically');
  assert.ok(!overlaps(box, panel), 'not over the related panel');

  // Every state the button shows is recorded as it renders, so a short transcription is not missed.
  await button.evaluate((element) => {
    window.buttonStates = [];
    const record = () => window.buttonStates.push([element.title, element.disabled, getComputedStyle(element).opacity]);
    new MutationObserver(record).observe(element, { attributes: true });
  });
  await button.click();
  await page.locator('.dictation-bar').getByText('→ Dictated').waitFor();
  await eventually(async () => (await button.getAttribute('title')) === 'Stop dictation (Ctrl+Shift+D)');
  assert.equal(await style(button, 'backgroundColor'), 'rgb(220, 38, 38)');
  await page.locator('.dictation-elapsed').getByText('00:01').waitFor();
  await button.click();
  await eventually(async () => (await noteText().textContent()).includes(PHRASE), 60000);
  await eventually(async () => (await button.getAttribute('title')) === 'Dictate into this note (Ctrl+Shift+D)');
  const states = await page.evaluate(() => window.buttonStates);
  assert.ok(
    states.some(([title, disabled, opacity]) => title === 'Dictate into this note (Ctrl+Shift+D)' && disabled && opacity === '0.5'),
    `a disabled, half transparent state while transcribing: ${JSON.stringify(states)}`,
  );
  await eventually(async () => !(await button.isDisabled()), 60000);
  assert.equal(await style(button, 'opacity'), '1');
});

test('a toast during a take rises above the dictation bar instead of covering its target', async () => {
  await noteText().click();
  await page.locator('.dictation-button').click();
  const target = page.locator('.dictation-bar .dictation-target');
  await target.getByText('→ Dictated').waitFor();
  // Any toast will do: copying the note shows one.
  await page.getByRole('button', { name: 'Note actions — print, export, copy, share' }).click();
  await page.getByRole('menuitem', { name: 'Copy as' }).hover();
  await page.getByRole('menuitem', { name: 'Markdown' }).click();
  await toast().getByText('Note copied as Markdown').waitFor();
  assert.ok(!overlaps(await toast().boundingBox(), await page.locator('.dictation-bar').boundingBox()));
  await shot('dictation-bar-toast-light.png');
  await useTheme('dark');
  await shot('dictation-bar-toast-dark.png');
  await useTheme('light');
  await page.locator('.dictation-bar').getByRole('button', { name: 'Cancel' }).click();
  await page.locator('.dictation-bar').waitFor({ state: 'detached' });
});

test('code blocks and highlights read right in both themes', async () => {
  await newNote('Looks');
  await writeSource(
    [
      'Inline `code` beside text.',
      '',
      '```',
      'const first = 1;',
      'const second = "two";',
      '```',
      '',
      '<mark>plain</mark> <mark data-color="#374151" style="background-color: #374151">dark swatch</mark> ' +
        '<mark data-color="#bbf7d0" style="background-color: #bbf7d0">light swatch</mark>',
    ].join('\n'),
  );
  const blockCode = noteText().locator('pre code');
  const inlineCode = noteText().locator('p code');
  const darkSwatch = noteText().locator('mark[data-color="#374151"]');
  const lightSwatch = noteText().locator('mark[data-color="#bbf7d0"]');
  await blockCode.waitFor();

  for (const scheme of ['light', 'dark']) {
    await useTheme(scheme);
    // Block code has no box of its own and the block's colour, not the inline code's.
    assert.equal(await style(blockCode, 'backgroundColor'), 'rgba(0, 0, 0, 0)', scheme);
    assert.equal(await style(blockCode, 'color'), await style(noteText().locator('pre'), 'color'), scheme);
    assert.notEqual(await style(inlineCode, 'color'), await style(blockCode, 'color'), scheme);
    assert.equal(await style(darkSwatch, 'color'), 'rgb(249, 250, 251)', scheme);
    assert.equal(await style(lightSwatch, 'color'), 'rgb(28, 30, 33)', scheme);
    assert.equal(
      await style(page.locator('.related-panel'), 'backgroundColor'),
      scheme === 'dark' ? 'rgb(30, 33, 40)' : 'rgb(246, 247, 248)',
    );
    await shot(`main-code-highlights-${scheme}.png`);
  }
  await useTheme('light');
});

test('Escape closes the sidebar context menu', async () => {
  await page.getByRole('treeitem', { name: 'Looks', exact: true }).click({ button: 'right' });
  const menu = page.getByRole('menu');
  await menu.getByRole('menuitem', { name: 'Open' }).waitFor();
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
});

test('wiki-link suggestions hide on Escape and come back while typing on', async () => {
  await newNote('Linking', 'See [[');
  await page.keyboard.type('dic');
  const popup = page.locator('.wikilink-popup');
  await popup.getByText('Dictated', { exact: true }).waitFor();
  await page.keyboard.press('Escape');
  await eventually(async () => !(await popup.isVisible()));
  await page.keyboard.type('t');
  await popup.getByText('Dictated', { exact: true }).waitFor();
  await page.keyboard.press('Enter');
  await eventually(async () => (await noteText().textContent()).includes('See [[Dictated]]'));
});

test('copying a selection inside a paragraph as Markdown keeps its marks', async () => {
  await page.keyboard.press('Enter');
  await page.keyboard.type('Hello ');
  await page.keyboard.press('Control+b');
  await page.keyboard.type('world');
  await page.keyboard.press('Control+b');
  await page.keyboard.type(' again');
  await noteText().locator('strong', { hasText: 'world' }).dblclick();
  await page.getByRole('button', { name: 'Note actions — print, export, copy, share' }).click();
  await page.getByRole('menuitem', { name: 'Copy as' }).hover();
  await page.getByRole('menuitem', { name: 'Markdown' }).click();
  await toast().getByText('Selection copied as Markdown').waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '**world**');
});

test('with many tabs the active one is scrolled into sight', async () => {
  for (let i = 1; i <= 8; i += 1) await newNote(`Tab number ${i}`);
  const bar = page.locator('.tab-bar');
  const inSight = async (name) => {
    const tab = await page.getByRole('tab', { name, exact: true }).boundingBox();
    const row = await bar.boundingBox();
    return tab.x >= row.x - 1 && tab.x + tab.width <= row.x + row.width + 1;
  };
  assert.ok(await bar.evaluate((element) => element.scrollWidth > element.clientWidth), 'the tabs overflow the row');
  await eventually(() => inSight('Tab number 8'));
  await page.keyboard.press('Control+k');
  const field = page.getByLabel('Jump to note');
  await field.fill('Dictated');
  // The switcher's field stays inside its panel.
  const [fieldBox, panelBox] = [await field.boundingBox(), await page.locator('.switcher').boundingBox()];
  assert.ok(fieldBox.x >= panelBox.x && fieldBox.x + fieldBox.width <= panelBox.x + panelBox.width, 'field inside the panel');
  await page.keyboard.press('Enter');
  await page.getByRole('tab', { name: 'Dictated', selected: true }).waitFor();
  await eventually(() => inSight('Dictated'));
});

test('the hotkey field lets Tab through and refuses a key without Ctrl, Alt or Super', async () => {
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('button', { name: 'Dictation', exact: true }).click();
  const field = dialog.getByLabel('Push-to-talk hotkey');
  const before = (await callCore(page, 'get_settings', {})).ptt_hotkey ?? null;
  await field.click();
  await eventually(async () => (await field.inputValue()) === 'Press keys…');
  await page.keyboard.press('a');
  await dialog.getByRole('alert').getByText(/^“a” would be taken from every app/).waitFor();
  assert.equal(await field.inputValue(), 'Press keys…');
  await shot('settings-hotkey-refused-light.png');
  await page.keyboard.press('Tab');
  await eventually(() => field.evaluate((element) => document.activeElement !== element));
  assert.equal(await field.inputValue(), before ?? 'ctrl+shift+space');
  assert.equal((await callCore(page, 'get_settings', {})).ptt_hotkey ?? null, before);
  await useTheme('dark');
  await dialog.getByRole('button', { name: 'General', exact: true }).click();
  await shot('settings-dark.png');
  await useTheme('light');
  await shot('settings-light.png');
  await dialog.getByRole('button', { name: 'Diagnostics', exact: true }).click();
  await dialog.getByRole('button', { name: 'Run', exact: true }).click();
  await dialog.getByRole('button', { name: 'Copy summary' }).waitFor({ timeout: 30000 });
  await shot('settings-diagnostics-light.png');
  await dialog.getByRole('button', { name: 'Cloud AI', exact: true }).click();
  await dialog.getByLabel('Anthropic API key').fill('sk-ant-look');
  await dialog.getByRole('button', { name: 'Done' }).click();
  await dialog.waitFor({ state: 'detached' });
});

test('the AI actions button sits beside the dictation button, both over the editor', async () => {
  const ai = await page.getByRole('button', { name: 'AI actions (uses your Anthropic API key)' }).boundingBox();
  const dictate = await page.locator('.dictation-button').boundingBox();
  const editor = await page.locator('.note-area').boundingBox();
  assert.ok(!overlaps(ai, dictate), 'apart');
  assert.ok(ai.x + ai.width <= dictate.x && dictate.x - (ai.x + ai.width) < 24, 'the AI button just left of the dictation button');
  assert.ok(Math.abs(ai.y + ai.height - (dictate.y + dictate.height)) <= 1, 'on one line');
  for (const box of [ai, dictate]) assert.ok(box.x >= editor.x && box.y + box.height <= editor.y + editor.height, 'over the editor');
  await shot('floating-buttons-light.png');
});

test('the welcome screen keeps "Add custom model…" in sight, in both themes', async () => {
  await callCore(page, 'set_setting', { key: 'onboarding_done', value: false });
  await page.reload();
  const welcome = page.getByRole('dialog', { name: 'Welcome to Vantiro' });
  const add = welcome.getByRole('button', { name: 'Add custom model…' });
  await add.waitFor();
  const box = await add.boundingBox();
  const area = await welcome.locator('.onboarding-models').boundingBox();
  assert.ok(box.y >= area.y && box.y + box.height <= area.y + area.height, 'inside the visible model area');
  assert.ok(box.y + box.height <= 720, 'above the fold');
  await shot('welcome-light.png');
  await useTheme('dark');
  await shot('welcome-dark.png');
  await useTheme('light');
  await callCore(page, 'set_setting', { key: 'onboarding_done', value: true });
});

test('the page reported no script errors', () => {
  assert.deepEqual(problems, []);
});
