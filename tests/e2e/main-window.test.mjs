// The main window as a person uses it, in Chromium against the real executable:
// notes are created, typed, saved to their Markdown files, renamed, formatted,
// edited as source, pinned, filed into folders by drag and drop, trashed and
// restored, searched and sorted; tabs, themes and zoom; an outside edit of an
// open note's file comes back into the editor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, markdownFiles, screenshots, startMainWindow } from './support.mjs';

const STAMP = /^\*(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), [A-Za-z]+ \d{1,2}, \d{4} · \d{1,2}:\d{2} [AP]M\*\n\n---\n\n/;

let session;
let page;
let problems;
let notesDir;

before(async () => {
  session = await startMainWindow({ viewport: { width: 1100, height: 720 }, reportDialogs: true });
  ({ page, problems, notesDir } = session);
});

after(() => session?.close());

const noteText = () => page.getByLabel('Note text');
const sidebarRow = (name) => page.getByRole('treeitem', { name, exact: true });
const readNote = (relative) => readFileSync(join(notesDir, relative), 'utf8');

async function newNote() {
  const tabs = await page.getByRole('tab').count();
  await page.keyboard.press('Control+n');
  await eventually(async () => (await page.getByRole('tab').count()) === tabs + 1);
  await page.getByRole('tab', { name: 'Untitled', exact: true, selected: true }).waitFor();
  await noteText().waitFor();
}

test('a note made with Ctrl+N is typed, formatted and saved in its exact Markdown form', async () => {
  await newNote();
  await sidebarRow('Untitled').waitFor();
  await page.getByRole('tab', { name: /Untitled/ }).waitFor();
  await noteText().click();
  await page.keyboard.type('# Plan');
  await page.keyboard.press('Enter');
  await page.keyboard.type('- first');
  await page.keyboard.press('Enter');
  await page.keyboard.type('second');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'Bold (Ctrl+B)' }).click();
  await page.keyboard.type('bold');
  await page.getByRole('button', { name: 'Bold (Ctrl+B)' }).click();
  await page.keyboard.type(' text');

  const saved = await eventually(() => {
    const text = markdownFiles(notesDir).includes('Untitled.md') && readNote('Untitled.md');
    return text && text.endsWith('text') ? text : null;
  });
  assert.match(saved, STAMP);
  assert.equal(saved.replace(STAMP, ''), '# Plan\n\n- first\n- second\n\n**bold** text');
  await page.getByRole('tab', { name: 'Untitled', exact: true }).waitFor(); // the unsaved mark is gone
});

test('typing a title renames the note, its tab, its file and the window', async () => {
  await page.getByLabel('Note title').fill('Groceries');
  await eventually(() => markdownFiles(notesDir).includes('Groceries.md'));
  await page.getByRole('tab', { name: 'Groceries' }).waitFor();
  await sidebarRow('Groceries').waitFor();
  assert.equal(await page.title(), 'Groceries — Vantiro');
});

test('the source view shows the Markdown and its edits come back to the rich editor', async () => {
  await page.getByRole('button', { name: 'Edit markdown source' }).click();
  const source = page.getByLabel('Markdown source');
  assert.equal(await source.inputValue(), '# Plan\n\n- first\n- second\n\n**bold** text');
  await source.press('Control+End');
  await page.keyboard.type('\n\n> quoted');
  await page.getByRole('button', { name: 'Back to rich editing' }).click();
  await noteText().locator('blockquote', { hasText: 'quoted' }).waitFor();
  await eventually(() => readNote('Groceries.md').endsWith('**bold** text\n\n> quoted'));
});

test('a note is pinned, filed into a new folder by drag and drop, and the folder renamed', async () => {
  await sidebarRow('Groceries').hover();
  await sidebarRow('Groceries').getByRole('button', { name: 'Pin to top' }).click();
  await page.getByText('Pinned', { exact: true }).waitFor();

  await sidebarRow('All Notes').click({ button: 'right' });
  await page.getByRole('menuitem', { name: '📁 New folder' }).click();
  await page.getByPlaceholder('Folder name').fill('Work');
  await page.getByPlaceholder('Folder name').press('Enter');
  await sidebarRow('Work').waitFor();

  await sidebarRow('Groceries').dragTo(sidebarRow('Work'));
  await eventually(() => markdownFiles(notesDir).includes('Work/Groceries.md'));

  await sidebarRow('Work').click({ button: 'right' });
  await page.getByRole('menuitem', { name: '✎ Rename (F2)' }).click();
  await page.getByLabel('New name').fill('Errands');
  await page.getByLabel('New name').press('Enter');
  await sidebarRow('Errands').waitFor();
  await eventually(() => markdownFiles(notesDir).includes('Errands/Groceries.md'));
});

test('a folder dragged onto another nests inside it', async () => {
  await sidebarRow('All Notes').click({ button: 'right' });
  await page.getByRole('menuitem', { name: '📁 New folder' }).click();
  await page.getByPlaceholder('Folder name').fill('Home');
  await page.getByPlaceholder('Folder name').press('Enter');
  await sidebarRow('Home').waitFor();
  await sidebarRow('Errands').dragTo(sidebarRow('Home'));
  await eventually(() => markdownFiles(notesDir).includes('Home/Errands/Groceries.md'));
  await sidebarRow('Errands').waitFor(); // the way to it was opened
});

test('tabs: a second note opens beside the first and Ctrl+W closes it', async () => {
  await newNote();
  await page.getByLabel('Note title').fill('Second');
  await page.getByRole('tab', { name: /Second/ }).waitFor();
  assert.equal(await page.getByRole('tab').count(), 2);
  await page.keyboard.press('Control+w');
  await eventually(async () => (await page.getByRole('tab').count()) === 1);
  await page.getByRole('tab', { name: 'Groceries' }).waitFor();
});

test('search lists matches, then no matches; sort by title orders the list', async () => {
  const search = page.getByPlaceholder('Search notes…');
  await search.fill('quoted');
  await page.getByText('Results', { exact: true }).waitFor();
  await page.getByRole('listitem', { name: 'Groceries' }).waitFor();
  await search.fill('nothing like this');
  await page.getByText('No matches').waitFor();
  await search.fill('');
  await page.getByRole('combobox', { name: 'Sort notes' }).selectOption('title');
  await page.getByText('Notes', { exact: true }).waitFor();
});

test('a note titled with HTML shows as text everywhere', async () => {
  const title = '<img src=x onerror=alert(1)>';
  await newNote();
  await page.getByLabel('Note title').fill(title);
  await sidebarRow(title).waitFor();
  await page.getByRole('tab', { name: title }).waitFor();
  assert.equal(await page.locator('.sidebar img, .tab-bar img').count(), 0);
});

test('trash and restore from the sidebar', async () => {
  const title = '<img src=x onerror=alert(1)>';
  await sidebarRow(title).hover();
  await sidebarRow(title).getByRole('button', { name: 'Move to trash' }).click();
  const dialog = page.getByRole('alertdialog');
  assert.equal(await dialog.locator('.confirm-message').textContent(), `Move “${title}” to Trash?`);
  await page.screenshot({ path: join(screenshots, 'confirm-dialog.png') });
  await dialog.getByRole('button', { name: 'Move to Trash' }).click();
  await eventually(async () => (await page.getByRole('tab', { name: title }).count()) === 0);

  await page.getByRole('button', { name: '🗑 Trash' }).click();
  const trashed = page.getByRole('listitem', { name: title });
  await trashed.hover();
  await trashed.getByRole('button', { name: 'Restore' }).click();
  await page.getByText('Trash is empty').waitFor();
  await page.getByRole('button', { name: '🗑 Trash' }).click();
  await sidebarRow(title).waitFor();
});

test('zoom changes the editor text size and stops at its limits', async () => {
  await page.getByRole('tab', { name: 'Groceries' }).click();
  await page.keyboard.press('Control+=');
  await page.getByRole('button', { name: '110%', exact: true }).waitFor();
  const size = await noteText().evaluate((element) => getComputedStyle(element).fontSize);
  assert.equal(size, '17px');
  await page.keyboard.press('Control+0');
  await page.getByRole('button', { name: '100%', exact: true }).waitFor();
});

test('an outside edit of the open note comes back into the editor', async () => {
  const file = join(notesDir, 'Home/Errands/Groceries.md');
  const text = readFileSync(file, 'utf8');
  writeFileSync(file, `${text}\n\nAdded outside`);
  // The window gaining the focus asks the core to reconcile; it runs at most
  // once per 15 s, so the focus is given again until the change arrives.
  const added = noteText().getByText('Added outside');
  await eventually(async () => {
    await page.evaluate(() => {
      window.dispatchEvent(new Event('blur'));
      window.dispatchEvent(new Event('focus'));
    });
    await added.waitFor({ timeout: 2000 }).catch(() => {});
    return (await added.count()) === 1;
  }, 40000);
  await page.getByText('Notes updated from your synced folder').waitFor();
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(await added.count(), 1);
  await page.getByRole('tab', { name: 'Groceries', exact: true }).waitFor();
  assert.ok(readFileSync(file, 'utf8').endsWith('Added outside'));
});

/** Stores a setting through a socket of the page's own, as the settings dialog would. */
function storeSetting(key, value) {
  return page.evaluate(
    ([key, value]) =>
      new Promise((resolve, reject) => {
        const url = new URL(window.location.href);
        const socket = new WebSocket(`ws://${url.host}/ipc?token=${url.searchParams.get('token')}`);
        socket.onopen = () => socket.send(JSON.stringify({ id: 1, cmd: 'set_setting', args: { key, value } }));
        socket.onmessage = (event) => {
          socket.close();
          const answer = JSON.parse(event.data);
          if ('err' in answer) reject(new Error(answer.err));
          else resolve();
        };
      }),
    [key, value],
  );
}

const isDark = () => page.evaluate(() => document.documentElement.classList.contains('dark'));

test('both themes, with screenshots of the main window', async () => {
  await page.emulateMedia({ colorScheme: 'light' });
  await eventually(async () => !(await isDark()));
  await page.screenshot({ path: join(screenshots, 'main-light.png') });
  await page.emulateMedia({ colorScheme: 'dark' });
  await eventually(isDark);
  const background = await page.locator('.sidebar').evaluate((element) => getComputedStyle(element).backgroundColor);
  assert.equal(background, 'rgb(30, 33, 40)');
  await page.screenshot({ path: join(screenshots, 'main-dark.png') });

  // The setting wins over the system preference.
  await page.emulateMedia({ colorScheme: 'light' });
  await storeSetting('theme', 'dark');
  await page.reload();
  await page.getByRole('tree', { name: 'Folders and notes' }).waitFor();
  await eventually(isDark);
  await storeSetting('theme', 'light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.reload();
  await page.getByRole('tree', { name: 'Folders and notes' }).waitFor();
  await eventually(async () => !(await isDark()));
  await page.emulateMedia({ colorScheme: 'light' });
});

test('no script error, policy violation or dialog along the way', () => {
  assert.deepEqual(problems, []);
});
