// The in-page stand-in for a native file or folder dialog: one pending request
// at a time, answered by the path dialog view (a path, or null when cancelled).
export interface PathRequest {
  title: string;
  /** The label of the button that takes the path ("Save", "Open", "Choose"). */
  confirm: string;
  defaultPath: string;
  answer(path: string | null): void;
}

type Listener = (request: PathRequest | null) => void;

let pending: PathRequest | null = null;
const listeners = new Set<Listener>();

function publish(request: PathRequest | null): void {
  pending = request;
  for (const listener of listeners) listener(request);
}

export function requestPathInPage(options: { title: string; confirm: string; defaultPath: string }): Promise<string | null> {
  // A newer request replaces an unanswered one, which counts as cancelled.
  pending?.answer(null);
  return new Promise((resolve) => {
    const request: PathRequest = {
      ...options,
      answer: (path) => {
        if (pending === request) publish(null);
        resolve(path);
      },
    };
    publish(request);
  });
}

export function currentPathRequest(): PathRequest | null {
  return pending;
}

export function onPathRequest(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
