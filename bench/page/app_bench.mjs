// The main window in Chromium against the real executable on a large home:
// first note rows after navigation, keystrokes in a 51 KB note and in the
// search field. Each figure is printed beside the yardstick of the same run:
// the core's own answer to the same list over HTTP (POST /ipc/list_notes, to
// the last byte).
//   node bench/page/app_bench.mjs [N ...]      (default 100000 10000)
// The homes come from store_bench --home-only (VANTIRO_STORE_BENCH to pick it;
// APP_BENCH_HOME names one made before, for a single N, and is used up);
// VANTIRO_EXE picks the executable (default build/vantiro, a release build).
// Chromium runs without its frame-rate limit, so "to the next frame" is the
// page's own work and not the wait for the display's next refresh.
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

process.env.VANTIRO_EXE ??= join(import.meta.dirname, '../../build/vantiro');
const { RETURNING_USER, callCore, root, startApp } = await import('../../tests/e2e/support.mjs');
const { chromium } = createRequire(join(root, 'ui/package.json'))('playwright-core');
const storeBench = process.env.VANTIRO_STORE_BENCH ?? join(root, 'build/bench/store_bench');
const counts = process.argv.slice(2).map(Number).filter((n) => n > 0);

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const ms = (value) => `${value.toFixed(1)} ms`;

function makeHome(count) {
  const out = execFileSync(storeBench, [String(count), '--home-only'], { encoding: 'utf8', maxBuffer: 1 << 20 });
  const kept = out.match(/^kept (.+)$/m);
  if (!kept) throw new Error(`store_bench made no home:\n${out}`);
  return kept[1];
}

/** Starts the app on `home` and resolves once its start-up mirror pass is done. */
async function startOn(home) {
  const running = await startApp('unused-', { home });
  await new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error('no "notes mirror:" line within 10 minutes')), 600_000);
    const check = (chunk) => {
      seen += chunk;
      if (seen.includes('notes mirror:')) {
        clearTimeout(timer);
        running.app.stdout.off('data', check);
        resolve();
      }
    };
    running.app.stdout.on('data', check);
  });
  return running;
}

/**
 * The core's answer to list_notes over HTTP as curl times it (connect to last
 * byte, without curl's own start): the best of `runs`.
 */
function httpListMs(address, runs = 3) {
  const url = new URL(address);
  let best = Infinity;
  for (let i = 0; i < runs; i += 1) {
    const seconds = execFileSync('curl', [
      '-sf', '-o', '/dev/null', '-w', '%{time_total}', '-X', 'POST',
      '-H', `Authorization: Bearer ${url.searchParams.get('token')}`, '-H', 'Content-Type: application/json',
      '-d', '{}', `${url.origin}/ipc/list_notes`,
    ], { encoding: 'utf8' });
    best = Math.min(best, Number(seconds) * 1000);
  }
  return best;
}

// In the page: when the first note row was put into the document, and per
// keystroke the time from the key event to the frame after it.
function instrument() {
  window.__firstRowAt = null;
  window.__listAskedAt = null;
  window.__listAt = null;
  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        if (String(event.data).length > 1_000_000) window.__listAt = performance.now();
      });
    }
  };
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function sendAndNote(data) {
    if (window.__listAskedAt === null && String(data).includes('"cmd":"list_notes"')) window.__listAskedAt = performance.now();
    return send.call(this, data);
  };
  new MutationObserver((_, observer) => {
    if (document.querySelector('.note-tree-row')) {
      window.__firstRowAt = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
  window.__keys = [];
  window.addEventListener(
    'keydown',
    (event) => {
      const start = event.timeStamp;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => window.__keys.push(performance.now() - start);
        channel.port2.postMessage(null);
      });
    },
    true,
  );
}

async function keystrokes(page, type) {
  await page.evaluate(() => (window.__keys = []));
  await type();
  await page.waitForFunction(() => window.__keys.length > 0);
  return page.evaluate(() => window.__keys);
}

async function measure(browser, count) {
  const home = process.env.APP_BENCH_HOME ?? makeHome(count);
  const running = await startOn(home);
  try {
    const setup = await browser.newPage();
    await setup.goto(running.address);
    for (const [key, value] of Object.entries(RETURNING_USER)) await callCore(setup, 'set_setting', { key, value });
    const body = Array.from({ length: 1000 }, (_, i) => `Paragraph ${i} with some words to fill the note up.`).join('\n\n');
    const big = await callCore(setup, 'create_note', { title: 'Big note', content: `*Monday, January 5, 2026 · 9:05 AM*\n\n---\n\n${body}` });
    await callCore(setup, 'set_note_pinned', { id: big.id, pinned: true });
    await setup.close();

    const http = httpListMs(running.address);
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    await page.addInitScript(instrument);
    await page.goto(running.address);
    await page.waitForFunction(() => window.__firstRowAt !== null, null, { timeout: 120_000 });
    const [firstRows, asked] = await page.evaluate(() => [window.__firstRowAt, window.__listAskedAt]);
    const httpAfter = httpListMs(running.address);
    console.log(
      `${count} notes: first note rows ${ms(firstRows)} after navigation, ${ms(firstRows - asked)} after the page asked for the list   yardstick list_notes over HTTP ${ms(Math.min(http, httpAfter))}`,
    );

    // Typing is measured with the whole list loaded, not while it is decoded.
    await page.waitForFunction(() => window.__listAt !== null, null, { timeout: 180_000 });
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await page.getByRole('treeitem', { name: 'Big note', exact: true }).first().click({ timeout: 180_000 });
    const editor = page.getByLabel('Note text');
    await editor.waitFor({ timeout: 60_000 });
    await editor.press('Control+End');
    // Past the first save (700 ms after a pause), so the keys after it meet the list update.
    const typed = await keystrokes(page, async () => {
      for (const word of ['typing ', 'into ', 'a ', 'large ', 'note ', 'beside ', 'many ', 'others ']) {
        await page.keyboard.type(word, { delay: 25 });
        await page.waitForTimeout(word.length % 2 ? 800 : 40);
      }
    });
    console.log(
      `${count} notes: keystroke in a 51 KB note to the next frame p50 ${ms(percentile(typed, 50))} p90 ${ms(percentile(typed, 90))} max ${ms(Math.max(...typed))} over ${typed.length} keys   yardstick one frame 16.7 ms`,
    );

    const search = page.getByPlaceholder('Search notes…');
    const searched = await keystrokes(page, () => search.pressSequentially('meeting', { delay: 60 }));
    await page.getByText('Results', { exact: true }).waitFor({ timeout: 60_000 });
    console.log(
      `${count} notes: search keystroke to the next frame p50 ${ms(percentile(searched, 50))} max ${ms(Math.max(...searched))} over ${searched.length} keys   yardstick one frame 16.7 ms`,
    );
    await page.close();
  } finally {
    running.stop();
  }
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: [
    '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-frame-rate-limit', '--disable-gpu-vsync',
  ],
});
try {
  for (const count of counts.length > 0 ? counts : [100_000, 10_000]) await measure(browser, count);
} finally {
  await browser.close();
}
