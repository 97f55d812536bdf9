// The splash window's only behaviour: fill in the version and the status line.
// The core closes the window once the main page is ready.

export const STATUS_LOADING = 'Loading…';
export const STATUS_PREPARING = 'Preparing your notes…';
export const PREPARING_AFTER_MS = 2500;

interface TextTarget {
  textContent: string | null;
}

export function startSplash(
  doc: { getElementById(id: string): TextTarget | null },
  version: string,
): void {
  const ver = doc.getElementById('ver');
  const status = doc.getElementById('status');
  if (ver) ver.textContent = `v${version}`;
  if (status) {
    status.textContent = STATUS_LOADING;
    setTimeout(() => {
      status.textContent = STATUS_PREPARING;
    }, PREPARING_AFTER_MS);
  }
}
