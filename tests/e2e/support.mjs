// Shared by the browser tests: the real executable on a free port with its own
// temporary HOME, and Debian's Chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(join(root, 'ui/package.json'));
const { chromium } = require('playwright-core');
export const executable = process.env.VANTIRO_EXE ?? join(root, 'build-san/vantiro');
export const screenshots = process.env.VANTIRO_SCREENSHOTS ?? join(root, 'build-san/e2e');

/**
 * Starts the application in a fresh HOME (or `options.home`, to start it again on
 * the same data) with `options.env` added; resolves with its address once it prints it.
 */
export function startApp(prefix = 'vantiro-e2e-', options = {}) {
  const home = options.home ?? mkdtempSync(join(tmpdir(), prefix));
  mkdirSync(screenshots, { recursive: true });
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_STATE_HOME: join(home, '.local/state'),
    XDG_CONFIG_HOME: join(home, '.config'),
    ...options.env,
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.XDG_DOCUMENTS_DIR;
  const app = spawn(executable, ['--headless', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolveStart, rejectStart) => {
    let seen = '';
    let address;
    app.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = seen.match(/Vantiro is running at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/);
      if (match && !address) {
        address = match[1];
        resolveStart({
          app,
          home,
          address,
          stop({ keepHome = false } = {}) {
            app.kill('SIGTERM');
            if (!keepHome) rmSync(home, { recursive: true, force: true });
          },
          /** Resolves once the process has ended (after `stop`). */
          exited: new Promise((resolveExit) => app.on('exit', resolveExit)),
        });
      }
    });
    app.on('exit', (code) => rejectStart(new Error(`vantiro exited with ${code}`)));
  });
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

/** Runs a core command as the window of `page`, over a socket of its own; resolves with its result. */
export function callCore(page, cmd, args) {
  return page.evaluate(
    ([cmd, args]) =>
      new Promise((resolve, reject) => {
        const token = new URL(location.href).searchParams.get('token');
        const socket = new WebSocket(`ws://${location.host}/ipc?token=${token}`);
        socket.onopen = () => socket.send(JSON.stringify({ id: 1, cmd, args }));
        socket.onmessage = (message) => {
          const frame = JSON.parse(message.data);
          if (frame.id !== 1) return;
          socket.close();
          if ('err' in frame) reject(new Error(frame.err));
          else resolve(frame.ok);
        };
      }),
    [cmd, args],
  );
}

/**
 * The answers a returning user has given: the welcome screen and the crash-report
 * question are done, and no tip pops up over the window at start.
 */
export const RETURNING_USER = { onboarding_done: true, crash_prompt_done: true, show_startup_tips: false };

/**
 * Opens the main window at `address` as a returning user sees it: the first-start
 * answers are stored through the same settings the page writes, then the page is
 * loaded again and waited for.
 */
export async function openMainWindow(page, address) {
  await page.goto(address);
  for (const [key, value] of Object.entries(RETURNING_USER)) await callCore(page, 'set_setting', { key, value });
  await page.reload();
  await page.getByText('Open a note from the sidebar, or press Ctrl+N').waitFor({ timeout: 15000 });
}

/**
 * The start of a test file on the main window: the application in a fresh HOME,
 * Chromium with one page of `viewport` size holding `permissions` for the
 * application's origin, and the main window opened as a returning user sees it.
 * Script and console errors are collected in `problems`; with `reportDialogs` a
 * browser dialog (alert, confirm, print) counts as one too and is dismissed, with
 * `reportFailedResponses` every answer of status 400 or above does. `close`
 * ends the browser and the application.
 */
export async function startMainWindow({ viewport, permissions = [], reportDialogs = false, reportFailedResponses = false }) {
  const running = await startApp();
  let browser;
  const close = async () => {
    await browser?.close();
    running.stop();
  };
  try {
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport });
    if (permissions.length > 0) await context.grantPermissions(permissions, { origin: new URL(running.address).origin });
    const page = await context.newPage();
    const problems = collectProblems(page);
    if (reportDialogs) {
      page.on('dialog', (dialog) => {
        problems.push(`dialog: ${dialog.message()}`);
        void dialog.dismiss();
      });
    }
    if (reportFailedResponses) {
      page.on('response', (response) => {
        if (response.status() >= 400) problems.push(`${response.status()} ${response.url()}`);
      });
    }
    await openMainWindow(page, running.address);
    return { running, page, problems, notesDir: join(running.home, 'Documents/Vantiro'), close };
  } catch (error) {
    await close();
    throw error;
  }
}

/** Script errors and console errors of a page, to assert there were none. */
export function collectProblems(page) {
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(String(error)));
  return problems;
}

/** Every Markdown file below a folder, as paths relative to it. */
export function markdownFiles(folder, prefix = '') {
  let found = [];
  let entries;
  try {
    entries = readdirSync(folder);
  } catch {
    return found;
  }
  for (const name of entries) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) found = found.concat(markdownFiles(path, `${prefix}${name}/`));
    else if (name.endsWith('.md')) found.push(`${prefix}${name}`);
  }
  return found;
}

/** Polls until the check returns a truthy value or the time runs out. */
export async function eventually(check, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`condition not met in time (last: ${last})`);
}

/**
 * Makes a note with Ctrl+N, names it and puts the cursor at the end of its
 * text, where `body` is typed: a text, or a function that types.
 */
export async function newNoteIn(page, title, body) {
  const tabs = await page.getByRole('tab').count();
  await page.keyboard.press('Control+n');
  await eventually(async () => (await page.getByRole('tab').count()) === tabs + 1);
  const text = page.getByLabel('Note text');
  await text.waitFor();
  await page.getByLabel('Note title').fill(title);
  await text.click();
  await page.keyboard.press('Control+End');
  if (typeof body === 'function') await body();
  else if (body) await page.keyboard.type(body);
}
