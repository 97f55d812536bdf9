// The bridge as unit tests stand it in: commands answer from `standIn.handlers`
// (null when there is none), every call is recorded in `standIn.calls`, and
// listeners wait in `standIn.listeners` for a test to call them. A test file
// mocks the bridge with it:
//   vi.mock('../../bridge', () => import('../../bridge/standIn').then((m) => m.standInBridge));
export type Handler = (args: Record<string, unknown>) => unknown;

export const standIn = {
  handlers: {} as Record<string, Handler>,
  calls: [] as Array<{ cmd: string; args: Record<string, unknown> }>,
  listeners: {} as Record<string, Array<(payload: unknown) => void>>,
};

export const standInBridge = {
  invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
    standIn.calls.push({ cmd, args });
    const handler = standIn.handlers[cmd];
    return handler ? handler(args) : null;
  },
  listen: (event: string, handler: (payload: unknown) => void) => {
    (standIn.listeners[event] ??= []).push(handler);
    return () => {
      standIn.listeners[event] = standIn.listeners[event].filter((h) => h !== handler);
    };
  },
  attachmentUrl: (path: string) => `/attachment/${path}`,
};
