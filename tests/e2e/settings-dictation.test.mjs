// Settings, speech models, dictation, diagnostics and the crash-report question
// in Chromium against the real executable, with the fake microphone and a tiny
// generated speech model added as a custom model. The application is started
// twice on the same data, so settings are seen to survive a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import {
  callCore,
  collectProblems,
  eventually,
  launchBrowser,
  markdownFiles,
  openMainWindow,
  root,
  screenshots,
  startApp,
} from './support.mjs';

const PHRASE = 'hello world';
const fixtureTool = process.env.VANTIRO_FIXTURE_TOOL ?? join(root, 'build-san/tests/make_page_fixtures');

let running;
let browser;
let page;
let problems;
let home;
let fixtures;
let desktopRecord;
let hub;

/**
 * A model hub on 127.0.0.1 that knows no checksums and sends a 4 MiB model file
 * slowly, 64 KiB every 100 ms, so a download can be watched and cancelled.
 */
function startSlowHub() {
  const server = createServer((request, response) => {
    if (request.method === 'POST' && request.url.includes('/paths-info/')) {
      response.writeHead(200, { 'Content-Type': 'application/json' }).end('[]');
      return;
    }
    if (!request.url.endsWith('/resolve/main/ggml-tiny.en.bin')) {
      response.writeHead(404).end();
      return;
    }
    const total = 4 * 1024 * 1024;
    const piece = Buffer.alloc(64 * 1024, 1);
    let sent = 0;
    response.writeHead(200, { 'Content-Length': total, 'Content-Type': 'application/octet-stream' });
    const timer = setInterval(() => {
      if (sent >= total) {
        clearInterval(timer);
        response.end();
        return;
      }
      sent += piece.length;
      response.write(piece);
    }, 100);
    response.on('close', () => clearInterval(timer));
  });
  return new Promise((resolveListen) => server.listen(0, '127.0.0.1', () => resolveListen(server)));
}

/** Starts the application on the shared HOME; its dialogs answer `dialogAnswer`. */
async function start(dialogAnswer) {
  running = await startApp('vantiro-e2e-settings-', {
    home,
    env: {
      TARNWICK_FAKE_MIC: join(fixtures, 'clip.wav'),
      TARNWICK_DESKTOP_RECORD: desktopRecord,
      TARNWICK_DIALOG_ANSWER: JSON.stringify(dialogAnswer),
      TARNWICK_TRANSCRIBE_THREADS: '2',
      TARNWICK_MODEL_HUB: `http://127.0.0.1:${hub.address().port}`,
    },
  });
  home = running.home;
  page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  problems = collectProblems(page);
  await openMainWindow(page, running.address);
}

async function restart(dialogAnswer) {
  await page.close();
  running.stop({ keepHome: true });
  await running.exited;
  await start(dialogAnswer);
}

const invokeInPage = (cmd, args) => callCore(page, cmd, args);

const dialog = () => page.getByRole('dialog', { name: 'Settings' });
const toast = (text) => page.getByRole('status').filter({ hasText: text });

async function openSettings(section) {
  await page.keyboard.press('Control+,');
  await dialog().waitFor();
  if (section) await dialog().getByRole('button', { name: section, exact: true }).click();
}

async function closeSettings() {
  await dialog().getByRole('button', { name: 'Done' }).click();
  await dialog().waitFor({ state: 'detached' });
}

before(async () => {
  const { mkdtempSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  fixtures = mkdtempSync(join(tmpdir(), 'vantiro-e2e-fixtures-'));
  execFileSync(fixtureTool, [fixtures, PHRASE]);
  desktopRecord = join(fixtures, 'desktop.jsonl');
  hub = await startSlowHub();
  browser = await launchBrowser();
  await start(join(fixtures, 'phrase.bin'));
});

after(async () => {
  await browser?.close();
  running?.stop();
  hub?.close();
  hub?.closeAllConnections();
});

test('Ctrl+, opens settings; theme, editor font and silence time are written at once', async () => {
  await openSettings();
  await dialog().getByRole('combobox', { name: 'Theme' }).selectOption({ label: 'Dark' });
  await eventually(() => page.evaluate(() => document.documentElement.classList.contains('dark')));
  // Without installed fonts the editor font is a free text field.
  if ((await invokeInPage('list_system_fonts', {})).length > 0) {
    await dialog().getByRole('combobox', { name: 'Editor font' }).selectOption({ label: 'Serif' });
  } else {
    await dialog().getByPlaceholder('Font family name').fill(' serif ');
    await dialog().getByRole('combobox', { name: 'Theme' }).focus();
  }
  await eventually(async () =>
    (await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--editor-font'))).includes('serif'),
  );
  await page.screenshot({ path: join(screenshots, 'settings-dialog.png') });
  await dialog().getByRole('button', { name: 'Dictation', exact: true }).click();
  await dialog().getByRole('combobox', { name: 'Stop on silence' }).selectOption({ label: '4 seconds' });
  await dialog().getByRole('checkbox', { name: 'Keep audio recordings' }).check();
  await eventually(async () => (await invokeInPage('get_settings', {})).keep_audio === true);
  const stored = await invokeInPage('get_settings', {});
  assert.equal(stored.theme, 'dark');
  assert.equal(stored.editor_font, 'serif');
  assert.equal(stored.vad_silence_ms, 4000);
});

test('a custom model is added in the model manager and made active', async () => {
  await dialog().getByRole('button', { name: 'Speech models', exact: true }).click();
  await dialog().getByRole('button', { name: 'Add custom model…' }).click();
  await toast('Custom model added').waitFor();
  const card = dialog().locator('[data-model-id="custom:phrase.bin"]');
  await card.getByText('phrase.bin', { exact: true }).waitFor();
  await card.getByRole('button', { name: 'Use' }).click();
  await card.getByText('active', { exact: true }).waitFor();
  assert.equal((await invokeInPage('get_settings', {})).active_model, 'custom:phrase.bin');
});

test('a catalogue download shows its progress bar and a cancelled one returns to Download', async () => {
  const card = dialog().locator('[data-model-id="tiny.en"]');
  await card.getByRole('button', { name: 'Download' }).click();
  await card.getByRole('progressbar').waitFor();
  assert.equal(await card.getByRole('button', { name: 'Download' }).count(), 0);
  await card.getByText(/^[1-9]\d* MB \/ 4 MB \(\d+%\)$/).waitFor({ timeout: 15000 });
  await card.getByRole('button', { name: 'Cancel' }).click();
  await toast('Download failed: download cancelled').waitFor();
  await card.getByRole('button', { name: 'Download' }).waitFor();
  assert.equal(await card.getByRole('progressbar').count(), 0);
  await closeSettings();
});

test('the dictation button records with the level meter and the phrase lands in the note and its file', async () => {
  await page.keyboard.press('Control+n');
  await page.getByLabel('Note text').waitFor();
  await page.locator('.toast').waitFor({ state: 'detached' }); // keeps the bar's screenshot clear
  await page.getByRole('button', { name: 'Dictate' }).click();
  const meter = page.getByRole('meter', { name: 'microphone level' });
  await meter.waitFor();
  await page.locator('.dictation-bar').getByText('→ Untitled').waitFor();
  await page.screenshot({ path: join(screenshots, 'dictation-bar.png') });
  // A second of the clip is recorded before Stop, so the take has audio to keep.
  await page.locator('.dictation-elapsed').getByText('00:01').waitFor();
  await page.locator('.dictation-bar').getByRole('button', { name: 'Stop' }).click();
  await eventually(async () => (await page.getByLabel('Note text').textContent()).includes(PHRASE), 60000);
  const notesDir = join(home, 'Documents/Vantiro');
  await eventually(() => markdownFiles(notesDir).some((file) => readFileSync(join(notesDir, file), 'utf8').includes(PHRASE)), 15000);
});

test('the kept recording plays in the recordings panel', async () => {
  await page.getByRole('button', { name: /Recordings \(1\)/ }).waitFor({ timeout: 15000 });
  await page.getByRole('button', { name: '▶ Play' }).click();
  const audio = page.locator('audio.recording-audio');
  await audio.waitFor();
  assert.match(await audio.getAttribute('src'), /^blob:/);
  // The audio element decoded the WAV bytes (the take's length depends on when Stop was pressed).
  await eventually(() => audio.evaluate((element) => element.duration > 0));
});

test('diagnostics lists its checks and copies the summary; privacy and about show their texts', async () => {
  await openSettings('Diagnostics');
  await dialog().getByRole('button', { name: 'Run', exact: true }).click();
  await dialog().getByRole('button', { name: 'Copy summary' }).waitFor({ timeout: 30000 });
  assert.ok((await dialog().locator('.diagnostics-line').count()) >= 3);
  await dialog().getByRole('button', { name: 'Copy summary' }).click();
  await toast('Diagnostics summary copied').waitFor();
  await eventually(() => existsSync(desktopRecord) && readFileSync(desktopRecord, 'utf8').includes('Vantiro diagnostics\\n['));

  await dialog().getByRole('button', { name: 'Privacy', exact: true }).click();
  await dialog().getByText('(This build has no crash-reporting endpoint configured, so nothing can be sent either way.)').waitFor();
  await dialog().getByText('(This build has no analytics endpoint configured, so nothing can be sent either way.)').waitFor();
  await dialog().getByRole('button', { name: 'About', exact: true }).click();
  await dialog().getByText('Version 0.1.0').waitFor();
  await closeSettings();
});

test('after a restart the settings are kept and logs export to the chosen path', async () => {
  const zip = join(fixtures, 'logs.zip');
  await restart(zip);
  // The theme follows the settings, which the page loads after it opens.
  await eventually(() => page.evaluate(() => document.documentElement.classList.contains('dark')));
  await openSettings();
  assert.equal((await invokeInPage('get_settings', {})).editor_font, 'serif');
  await dialog().getByRole('button', { name: 'Dictation', exact: true }).click();
  assert.equal(await dialog().getByRole('combobox', { name: 'Stop on silence' }).locator('option:checked').textContent(), '4 seconds');
  await dialog().getByRole('button', { name: 'Diagnostics', exact: true }).click();
  await dialog().getByRole('button', { name: 'Export…' }).click();
  await toast(/^Exported \d+ log files?$/).waitFor();
  assert.ok(statSync(zip).size > 0);
  await closeSettings();
});

test('the crash-report question appears once after onboarding', async () => {
  await invokeInPage('set_setting', { key: 'crash_prompt_done', value: false });
  await page.reload();
  const prompt = page.getByRole('dialog', { name: 'Help fix crashes?' });
  await prompt.waitFor();
  await prompt.getByRole('button', { name: 'Not now' }).click();
  await prompt.waitFor({ state: 'detached' });
  await page.reload();
  await page.getByText('Open a note from the sidebar, or press Ctrl+N').waitFor();
  await page.waitForTimeout(500);
  assert.equal(await prompt.count(), 0);
  assert.deepEqual(problems, []);
});
