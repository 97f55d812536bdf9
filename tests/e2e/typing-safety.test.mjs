// What the user typed is never lost, in Chromium against the real executable:
// typing not yet saved survives a reload, and wins over an outside edit of the
// note's file that the core takes in before the typing is saved.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCore, eventually, markdownFiles, screenshots, startMainWindow } from './support.mjs';

let session;
let page;
let problems;
let notesDir;

before(async () => {
  session = await startMainWindow({ viewport: { width: 1100, height: 720 } });
  ({ page, problems, notesDir } = session);
});

after(() => session?.close());

const noteText = () => page.getByLabel('Note text');
const readNote = (name) => readFileSync(join(notesDir, name), 'utf8');

/** Makes a note through the core and opens it from the sidebar, with the cursor at its end. */
async function openNewNote(title, content) {
  await callCore(page, 'create_note', { title, content });
  await page.reload();
  await page.getByRole('treeitem', { name: title, exact: true }).click();
  await noteText().getByText(content).waitFor();
  await noteText().click();
  await page.keyboard.press('Control+End');
}

test('typing not yet saved is saved when the page is reloaded at once', async () => {
  await openNewNote('Reloaded', 'first words');
  await page.keyboard.type(' and the last ones');
  await page.reload();
  await eventually(() => readNote('Reloaded.md') === 'first words and the last ones', 15000);
  await page.getByRole('treeitem', { name: 'Reloaded', exact: true }).click();
  await noteText().getByText('first words and the last ones').waitFor();
});

test('typing wins over an outside edit taken in before it was saved, and the outside version is kept', async () => {
  await openNewNote('Plan', 'v1');
  // The page's clock stands still from here: the typing below stays unsaved
  // until something other than the 700 ms timer saves it.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  writeFileSync(join(notesDir, 'Plan.md'), 'rewritten by another program');
  await page.keyboard.type(' typed here');
  await callCore(page, 'reconcile_now', {});
  await page.getByText(/^This note was changed outside while you typed\. Your text is kept/).waitFor({ timeout: 20000 });
  await page.screenshot({ path: join(screenshots, 'typing-kept-over-outside-edit.png') });
  assert.equal(await noteText().innerText(), 'v1 typed here');
  assert.equal(readNote('Plan.md'), 'v1 typed here');
  const copies = markdownFiles(notesDir).filter((name) => name.startsWith('Plan (conflict '));
  assert.equal(copies.length, 1, String(copies));
  assert.equal(readNote(copies[0]), 'rewritten by another program');
});

test('no script or console errors', () => {
  assert.deepEqual(problems, []);
});
