// The path of a save from the page to the disk, in Chromium against the real
// executable: a note whose images move with its new title keeps being saved as
// one note, and typing not saved yet survives the app being told to end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  callCore, eventually, markdownFiles, newNoteIn, openMainWindow, screenshots, startApp, startMainWindow,
} from './support.mjs';

let session;
let page;
let problems;
let notesDir;
let restarted;

before(async () => {
  session = await startMainWindow({ viewport: { width: 1100, height: 720 } });
  ({ page, problems, notesDir } = session);
});

after(async () => {
  restarted?.stop({ keepHome: true });
  await session?.close();
});

const noteText = () => page.getByLabel('Note text');
const PNG_1X1 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

/** Pastes one PNG file into the editor, as the browser would. */
function pasteImage() {
  return noteText().evaluate((editor, base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'shot.png', { type: 'image/png' }));
    editor.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
  }, PNG_1X1);
}

/** The text of the one Markdown file that ends with `ending`, once there is one. */
function storedFileEndingWith(ending) {
  return eventually(() => {
    const found = markdownFiles(notesDir).filter((name) => readFileSync(join(notesDir, name), 'utf8').endsWith(ending));
    return found.length === 1 ? found[0] : null;
  }, 20000);
}

/** Pastes an image into the open note and waits until its saved text refers to it. */
async function pasteImageAndWaitForItsSave() {
  const withImages = () =>
    markdownFiles(notesDir).filter((name) => /!\[\]\(attachments\/[^)]+\.png\)/.test(readFileSync(join(notesDir, name), 'utf8')));
  const before = withImages().length;
  await noteText().click();
  await page.keyboard.press('Control+End');
  await pasteImage();
  await eventually(() => withImages().length === before + 1);
  await page.keyboard.press('Control+End');
}

/** After a title change: no conflict copy, one note, and its image where its text says. */
async function assertOneNoteWithItsImage(file, folderPattern) {
  await callCore(page, 'reconcile_now', {});
  const files = markdownFiles(notesDir);
  assert.deepEqual(files.filter((name) => name.includes('(conflict')), [], String(files));
  const text = readFileSync(join(notesDir, file), 'utf8');
  const [, path] = text.match(/!\[\]\((attachments\/[^)]+\.png)\)/) ?? [];
  assert.match(path ?? '', folderPattern, text);
  assert.ok(existsSync(join(notesDir, path)), path);
  const notes = await callCore(page, 'list_notes', { sort: 'modified', trashed: false });
  return notes;
}

test('a new note with a pasted image, titled automatically while typing goes on, stays one note with no conflict copy', async () => {
  const tabs = await page.getByRole('tab').count();
  await page.keyboard.press('Control+n');
  await eventually(async () => (await page.getByRole('tab').count()) === tabs + 1);
  await noteText().click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('Weekend groceries');
  await page.keyboard.press('Enter');
  await pasteImageAndWaitForItsSave();
  // A third line gives the note enough to be titled automatically: the title
  // renames the note and moves its image folder.
  await page.keyboard.press('Enter');
  await page.keyboard.type('Milk and bread');
  const title = await eventually(async () => {
    const value = await page.getByLabel('Note title').inputValue();
    return value !== '' && value !== 'Untitled' ? value : null;
  }, 20000);
  await page.keyboard.type(' typed after the title');
  const file = await storedFileEndingWith(' typed after the title');
  assert.equal(file, `${title}.md`);
  const notes = await assertOneNoteWithItsImage(file, /^attachments\/[^/]+-[0-9a-f]{8}\//);
  assert.deepEqual(notes.map((n) => n.title), [title]);
  assert.equal(await page.getByText(/changed outside while you typed/).count(), 0);
  await page.screenshot({ path: join(screenshots, 'save-path-auto-title.png') });
});

test('renaming a note with an image in its title field, then typing on, makes no conflict copy', async () => {
  await newNoteIn(page, 'Trip', '');
  await pasteImageAndWaitForItsSave();
  await page.keyboard.type(' first day');
  await storedFileEndingWith(' first day');
  await page.getByLabel('Note title').fill('Oslo in May');
  await eventually(() => markdownFiles(notesDir).includes('Oslo in May.md'), 20000);
  await noteText().click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' second day');
  const file = await storedFileEndingWith(' second day');
  assert.equal(file, 'Oslo in May.md');
  const notes = await assertOneNoteWithItsImage(file, /^attachments\/Oslo-in-May-[0-9a-f]{8}\//);
  assert.equal(notes.filter((n) => n.title === 'Oslo in May').length, 1);
  assert.equal(notes.length, 2, JSON.stringify(notes.map((n) => n.title)));
  assert.equal(await page.getByText(/changed outside while you typed/).count(), 0);
});

test('no script or console errors', () => {
  assert.deepEqual(problems, []);
});

test('typing not saved yet is saved when the app is told to end at once, and is there after a restart', async () => {
  await newNoteIn(page, 'Last words', 'before the end');
  await storedFileEndingWith('before the end');
  await page.keyboard.type(', and after');
  session.running.app.kill('SIGTERM');
  const code = await session.running.exited;
  assert.equal(code, 0);
  assert.equal(readFileSync(join(notesDir, 'Last words.md'), 'utf8').endsWith('before the end, and after'), true);

  restarted = await startApp('vantiro-e2e-', { home: session.running.home });
  await openMainWindow(page, restarted.address);
  await page.getByRole('treeitem', { name: 'Last words', exact: true }).click();
  await noteText().getByText('before the end, and after').waitFor();
});
