// What a person does with a whole note, in Chromium against the real
// executable: print (the print content holds the note, not the window),
// export Markdown and HTML through the in-page save dialog, copy as Markdown,
// and the side panel with backlinks and related notes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, markdownFiles, newNoteIn, screenshots, startMainWindow } from './support.mjs';

const TITLE = 'Trip <plans> & "more"';
const ESCAPED_TITLE = 'Trip &lt;plans&gt; &amp; &quot;more&quot;';
// The same title as the browser serialises element text (quotes stay as they are).
const TITLE_AS_TEXT_HTML = 'Trip &lt;plans&gt; &amp; "more"';
const STAMP_LINE = /^\*([^*\n]+)\*\n\n---\n\n/;

let session;
let running;
let page;
let problems;
let notesDir;

before(async () => {
  session = await startMainWindow({
    viewport: { width: 1200, height: 760 },
    permissions: ['clipboard-read', 'clipboard-write'],
    reportFailedResponses: true,
  });
  ({ running, page, problems, notesDir } = session);
});

after(() => session?.close());

const noteText = () => page.getByLabel('Note text');

const newNote = (title, body) => newNoteIn(page, title, body);

/** The stored file of the note whose content ends with `ending`. */
function storedFileEndingWith(ending) {
  return eventually(() => {
    for (const name of markdownFiles(notesDir)) {
      const text = readFileSync(join(notesDir, name), 'utf8');
      if (text.endsWith(ending)) return text;
    }
    return null;
  });
}

async function noteAction(...path) {
  await page.getByRole('button', { name: 'Note actions — print, export, copy, share' }).click();
  for (const [index, name] of path.entries()) {
    const item = page.getByRole('menuitem', { name, exact: index === path.length - 1 });
    if (index < path.length - 1) await item.hover();
    else await item.click();
  }
}

async function saveInPage(path) {
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  const field = page.getByLabel('File path');
  const suggested = await field.inputValue();
  await page.screenshot({ path: join(screenshots, 'save-dialog.png') });
  await field.fill(path);
  await dialog.getByRole('button', { name: 'Save' }).click();
  await page.getByText(`Exported ${path}`).waitFor();
  return suggested;
}

test('a note is typed and saved', async () => {
  await newNote(TITLE, async () => {
    await page.keyboard.type('Hello ');
    await page.keyboard.press('Control+b');
    await page.keyboard.type('world');
    await page.keyboard.press('Control+b');
  });
  const stored = await storedFileEndingWith('Hello **world**');
  assert.match(stored, STAMP_LINE);
});

test('printing fills the print content with the escaped title, stamp and body, and removes it after', async () => {
  await page.evaluate(() => {
    window.printed = [];
    window.print = () => window.printed.push(document.getElementById('print-root')?.innerHTML ?? null);
  });
  await page.keyboard.press('Control+p');
  const printed = await eventually(() => page.evaluate(() => window.printed[0]));
  const stored = await storedFileEndingWith('Hello **world**');
  const stamp = STAMP_LINE.exec(stored)[1];
  assert.ok(
    printed.startsWith(
      `<h1>${TITLE_AS_TEXT_HTML}</h1><div class="print-stamp">${stamp}</div>` +
        '<div class="tiptap"><p>Hello <strong>world</strong></p>',
    ),
    printed,
  );
  assert.equal(await page.locator('#print-root').count(), 0);
});

test('Markdown export writes the stored content to the chosen path', async () => {
  mkdirSync(join(running.home, 'out'), { recursive: true });
  const dest = join(running.home, 'out', 'note.md');
  await noteAction('Export', 'Markdown (.md)…');
  const suggested = await saveInPage(dest);
  assert.ok(suggested.endsWith('/Documents/Trip plans & more.md'), suggested);
  const stored = await storedFileEndingWith('Hello **world**');
  assert.equal(readFileSync(dest, 'utf8'), stored);
});

test('HTML export writes the document with the escaped title, the stamp and the note, and no script', async () => {
  const dest = join(running.home, 'out', 'note.html');
  await noteAction('Export', 'HTML…');
  await saveInPage(dest);
  const stamp = STAMP_LINE.exec(await storedFileEndingWith('Hello **world**'))[1];
  const html = readFileSync(dest, 'utf8');
  assert.ok(
    html.startsWith(
      '<!doctype html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n' +
        '<meta name="viewport" content="width=device-width, initial-scale=1">\n' +
        `<title>${ESCAPED_TITLE}</title>\n<style>body { max-width: 52rem;`,
    ),
    html.slice(0, 300),
  );
  assert.match(
    html,
    new RegExp(
      `</style>\\n</head>\\n<body>\\n<h1>${ESCAPED_TITLE}</h1>\\n<div class="stamp">${stamp}</div>\\n` +
        '<main><p>Hello <strong>world</strong></p>(<p></p>)?</main>\\n</body>\\n</html>\\n$',
    ),
  );
  assert.doesNotMatch(html, /<script/i);
});

test('a cancelled save dialog exports nothing and says nothing', async () => {
  await page.getByText(/^Exported /).waitFor({ state: 'detached' });
  await noteAction('Export', 'Markdown (.md)…');
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.equal(await page.getByText(/^Exported /).count(), 0);
});

test('Copy as Markdown puts the stored content, header included, on the clipboard', async () => {
  await noteText().click();
  await noteAction('Copy as', 'Markdown');
  await page.getByText('Note copied as Markdown').waitFor();
  const stored = await storedFileEndingWith('Hello **world**');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), stored);
});

const PNG_1X1 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

/** Sends a paste or drop of one PNG file to the editor, as the browser would. */
function sendImage(kind) {
  return noteText().evaluate(
    (editor, [kind, base64]) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], 'shot.png', { type: 'image/png' }));
      const box = editor.getBoundingClientRect();
      const event =
        kind === 'paste'
          ? new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true })
          : new DragEvent('drop', {
              dataTransfer: transfer, clientX: box.left + 5, clientY: box.top + 5, bubbles: true, cancelable: true,
            });
      editor.dispatchEvent(event);
    },
    [kind, PNG_1X1],
  );
}

test('pasted and dropped images are saved in the note\'s attachment folder and shown through /attachment/', async () => {
  await noteText().click();
  await page.keyboard.press('Control+End');
  await sendImage('paste');
  await sendImage('drop');
  const stored = await eventually(() => {
    for (const name of markdownFiles(notesDir)) {
      const text = readFileSync(join(notesDir, name), 'utf8');
      if ((text.match(/!\[\]\(attachments\/[^)]+\.png\)/g) ?? []).length === 2) return text;
    }
    return null;
  });
  for (const [, path] of stored.matchAll(/!\[\]\((attachments\/[^)]+\.png)\)/g)) {
    assert.deepEqual(readFileSync(join(notesDir, path)), Buffer.from(PNG_1X1, 'base64'));
  }
  // ProseMirror adds a separator image after an inline node at the end of a line.
  const images = noteText().locator('img:not(.ProseMirror-separator)');
  assert.equal(await images.count(), 2);
  for (const img of await images.all()) {
    assert.match(await img.getAttribute('src'), /^\/attachment\/attachments\//);
    await eventually(() => img.evaluate((element) => element.complete && element.naturalWidth === 1));
  }
});

test('dragging an image\'s corner handle stores its new width in the note', async () => {
  const image = noteText().locator('.img-resize').first();
  await image.hover();
  const startWidth = await image.locator('img').evaluate((img) => img.getBoundingClientRect().width);
  const box = await image.boundingBox();
  const [x, y] = [box.x + box.width, box.y + box.height];
  // The handles of a one-pixel image lie on top of each other, so the press goes
  // to the corner handle itself; the pointer's moves and release are real.
  await image.locator('.img-resize-se').dispatchEvent('mousedown', { clientX: x, clientY: y, button: 0 });
  await page.mouse.move(x + 150, y + 20, { steps: 5 });
  await page.mouse.up();
  const width = Math.round(startWidth + 150);
  const stored = await eventually(() => {
    for (const name of markdownFiles(notesDir)) {
      const text = readFileSync(join(notesDir, name), 'utf8');
      if (text.includes(`width="${width}">`)) return text;
    }
    return null;
  });
  assert.match(stored, new RegExp(`<img src="attachments/[^"]+\\.png" width="${width}">`));
  assert.equal(await image.locator('img').getAttribute('width'), String(width));
});

test('"[[" links two notes; the side panel lists the linking note under Backlinks and, once vectors exist, under Related notes', async () => {
  await newNote('Orchard', async () => page.keyboard.type('apples pears plums cherries orchard harvest'));
  await storedFileEndingWith('orchard harvest');
  await newNote('Harvest log', async () => {
    await page.keyboard.type('See [[orch');
    const item = page.locator('.wikilink-popup-item.selected');
    await item.waitFor();
    assert.equal(await item.innerText(), 'Orchard');
    await page.keyboard.press('Enter');
    await page.keyboard.type(' apples pears plums cherries harvest');
  });
  const linking = await storedFileEndingWith('cherries harvest');
  assert.ok(linking.endsWith('See [[Orchard]] apples pears plums cherries harvest'), linking);
  assert.equal(await page.locator('.wikilink-popup').count(), 0);
  await page.getByRole('tab', { name: 'Orchard' }).click();
  const panel = page.getByRole('complementary', { name: 'Related notes and backlinks' });
  await eventually(async () => (await panel.getByRole('button', { name: /Harvest log/ }).count()) === 2, 15000);
  assert.match(await panel.innerText(), /Harvest log\s+\d+%/);
  await panel.getByRole('button', { name: /Harvest log/ }).first().click();
  await page.getByRole('tab', { name: 'Harvest log', selected: true }).waitFor();
});

test('the quick switcher opens a note by part of its title, by keyboard', async () => {
  await page.keyboard.press('Control+k');
  const field = page.getByPlaceholder('Jump to note…');
  await field.waitFor();
  await field.fill('chard');
  assert.equal(await page.locator('.switcher-row.selected .switcher-title').innerText(), 'Orchard');
  await page.screenshot({ path: join(screenshots, 'quick-switcher.png') });
  await page.keyboard.press('Enter');
  await page.getByRole('tab', { name: 'Orchard', selected: true }).waitFor();
  assert.equal(await field.count(), 0);
  await page.keyboard.press('Control+k');
  await field.fill('no such note at all');
  await page.getByText('No matches — press Enter to create a new note').waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await field.count(), 0);
});

test('Ctrl+H finds and replaces every match in the open note', async () => {
  await noteText().click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' pears');
  await storedFileEndingWith('orchard harvest pears');
  await page.keyboard.press('Control+h');
  const find = page.getByPlaceholder('Find');
  await find.waitFor();
  await find.fill('PEARS');
  await page.getByText('2 found').waitFor();
  assert.equal(await noteText().locator('.search-match').count(), 2);
  await page.getByPlaceholder('Replace with').fill('figs');
  await page.getByRole('button', { name: 'Replace All' }).click();
  await page.getByText('No results').waitFor();
  await storedFileEndingWith('apples figs plums cherries orchard harvest figs');
  await find.press('Escape');
  assert.equal(await find.count(), 0);
  assert.equal(await noteText().locator('.search-match').count(), 0);
  await page.keyboard.press('Control+f');
  await find.waitFor();
  assert.equal(await page.getByPlaceholder('Replace with').count(), 0);
  await find.press('Escape');
});

test('no script or console errors', () => {
  assert.deepEqual(problems, []);
});
