// Page-side speed of the main window, in Chromium, against the real executable
// serving the page. The page's socket is answered by this script instead of the
// core, so the figures are the page's own work: 100,000 notes in the list, a
// 50 KB note being typed in. Each figure is printed beside a yardstick measured
// in the same page: JSON.parse of the same list answer.
//   node bench/page/page_bench.mjs            (VANTIRO_EXE to pick the build)
import { RETURNING_USER, launchBrowser, startApp } from '../../tests/e2e/support.mjs';

const NOTES = 100_000;
const now = Date.now();
const notes = Array.from({ length: NOTES }, (_, i) => ({
  id: `n${i}`,
  title: `Note ${String(i).padStart(6, '0')}`,
  folder_id: null,
  pinned: false,
  created_at: now - i * 1000,
  updated_at: now - i * 1000,
  deleted_at: null,
  preview: `Preview text of note ${i} with a few words in it`,
}));
const listAnswer = JSON.stringify(notes);
const bigBody = Array.from({ length: 1000 }, (_, i) => `Paragraph ${i} with some words to fill the note up.`).join('\n\n');
const bigNote = {
  id: 'n0', title: 'Note 000000', content: `*Monday, January 5, 2026 · 9:05 AM*\n\n---\n\n${bigBody}`,
  folder_id: null, pinned: false, user_titled: true, created_at: now, updated_at: now, deleted_at: null,
};

function answer(cmd, args) {
  switch (cmd) {
    case 'get_settings': return RETURNING_USER;
    case 'list_folders': return [];
    case 'list_notes': return null; // sent raw below
    case 'search_notes': return notes.filter((n) => n.title.includes(args.query)).slice(0, 200);
    case 'get_note': return bigNote;
    case 'update_note': return { updated_at: Date.now(), relocated: null };
    default: return null;
  }
}

const running = await startApp('vantiro-page-bench-');
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  page.setDefaultTimeout(180_000); // a loaded machine takes its time over 100,000 notes
  await page.routeWebSocket(/\/ipc/, (ws) => {
    ws.onMessage((text) => {
      const message = JSON.parse(String(text));
      if (!('cmd' in message)) return;
      if (message.cmd === 'list_notes') ws.send(`{"id":${message.id},"ok":${listAnswer}}`);
      else ws.send(JSON.stringify({ id: message.id, ok: answer(message.cmd, message.args) }));
    });
  });
  await page.addInitScript(() => {
    // When the list answer (the one large message) reached the page.
    window.__bigMessageAt = null;
    const NativeSocket = window.WebSocket;
    window.WebSocket = class extends NativeSocket {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (event) => {
          if (typeof event.data === 'string' && event.data.length > 1_000_000) window.__bigMessageAt = performance.now();
        });
      }
    };
    window.__saveSentAt = [];
    window.__lastKeyAt = 0;
    const nativeSend = NativeSocket.prototype.send;
    NativeSocket.prototype.send = function send(data) {
      if (typeof data === 'string' && data.includes('"cmd":"update_note"')) window.__saveSentAt.push(performance.now());
      return nativeSend.call(this, data);
    };
    window.addEventListener('keydown', () => (window.__lastKeyAt = performance.now()), true);
    window.__longTasks = [];
    window.__events = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
    }).observe({ type: 'longtask', buffered: true });
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        window.__events.push({ name: entry.name, work: entry.processingEnd - entry.processingStart, duration: entry.duration });
      }
    }).observe({ type: 'event', durationThreshold: 0, buffered: true });
  });

  await page.goto(running.address);
  await page.getByRole('treeitem', { name: 'Note 000000', exact: true }).waitFor();
  const firstRows = await page.evaluate(() => performance.now());
  const answerAt = await page.evaluate(() => window.__bigMessageAt);
  const parse = await page.evaluate(async () => {
    const response = JSON.stringify(Array.from({ length: 100000 }, (_, i) => ({
      id: `n${i}`, title: `Note ${i}`, folder_id: null, pinned: false, created_at: 1, updated_at: 1, deleted_at: null,
      preview: `Preview text of note ${i} with a few words in it`,
    })));
    const start = performance.now();
    JSON.parse(response);
    return performance.now() - start;
  });
  console.log(`first rows of ${NOTES} notes: ${firstRows.toFixed(0)} ms after navigation start, ${(firstRows - answerAt).toFixed(0)} ms after the list answer arrived (yardstick: JSON.parse of the list ${parse.toFixed(0)} ms)`);

  await page.evaluate(() => (window.__longTasks = []));
  const scroller = page.getByRole('tree', { name: 'Folders and notes' });
  await scroller.hover();
  for (let i = 0; i < 40; i += 1) await page.mouse.wheel(0, 2000);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  const scrollLong = await page.evaluate(() => window.__longTasks);
  console.log(`scrolling 80,000 px: ${scrollLong.length} long tasks, longest ${Math.max(0, ...scrollLong).toFixed(0)} ms (limit 50)`);

  await page.evaluate(() => (window.__events = []));
  await page.getByPlaceholder('Search notes…').pressSequentially('Note 0001', { delay: 60 });
  await page.getByText('Results', { exact: true }).waitFor();
  const searchWork = await page.evaluate(() => window.__events.filter((e) => e.name === 'keydown' || e.name === 'input' || e.name === 'keypress').map((e) => e.work));
  console.log(`search typing: longest keystroke handler ${Math.max(...searchWork).toFixed(1)} ms over ${searchWork.length} events (limit 16)`);
  await page.getByPlaceholder('Search notes…').fill('');

  await page.getByRole('treeitem', { name: 'Note 000000', exact: true }).click();
  const editor = page.getByLabel('Note text');
  await editor.waitFor();
  await editor.press('Control+End');
  await page.evaluate(() => (window.__events = []));
  await page.keyboard.type('typing into a fifty kilobyte note', { delay: 30 });
  const typingWork = await page.evaluate(() => window.__events.filter((e) => e.name === 'keydown' || e.name === 'beforeinput' || e.name === 'input' || e.name === 'keypress').map((e) => e.work));
  await page.waitForTimeout(1200);
  const saveDelay = await page.evaluate(() => {
    const sent = window.__saveSentAt.find((t) => t > window.__lastKeyAt);
    return sent === undefined ? null : sent - window.__lastKeyAt - 700;
  });
  console.log(`typing in a ${(bigNote.content.length / 1024).toFixed(0)} KB note: longest keystroke handler ${Math.max(...typingWork).toFixed(1)} ms over ${typingWork.length} events (limit 16)`);
  console.log(`save after the last keystroke: ${saveDelay === null ? 'none' : saveDelay.toFixed(1)} ms beyond the 700 ms delay, until update_note leaves the page (limit 20)`);
} finally {
  await browser.close();
  running.stop();
}
