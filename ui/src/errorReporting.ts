// Hands uncaught script errors and unhandled promise rejections of the main
// window to the core's log, at most a few per page load so that an error in a
// render loop cannot flood it.

export const MAX_ERROR_REPORTS = 5;

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

interface ErrorLike {
  message?: unknown;
  error?: unknown;
}

interface RejectionLike {
  reason?: unknown;
}

export function installErrorReporting(target: EventTarget, invoke: Invoke): void {
  let reported = 0;

  const report = (message: string, stack: string | undefined): void => {
    if (reported >= MAX_ERROR_REPORTS) return;
    reported += 1;
    const args: Record<string, unknown> = { message };
    if (stack !== undefined) args.stack = stack;
    invoke('report_frontend_error', args).catch(() => {});
  };

  target.addEventListener('error', (event) => {
    const { message, error } = event as Event & ErrorLike;
    const text = typeof message === 'string' && message !== '' ? message : String(error);
    report(text, error instanceof Error ? error.stack : undefined);
  });

  target.addEventListener('unhandledrejection', (event) => {
    const { reason } = event as Event & RejectionLike;
    if (reason instanceof Error) report(reason.message, reason.stack);
    else report(String(reason), undefined);
  });
}
