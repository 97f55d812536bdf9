// The command client of this page load, bound to the bridge.
import { invoke } from '../bridge';
import { createCommandApi } from './client';
import { createShellApi } from './shell';

export const api = createCommandApi(invoke);
export { errorText, type CommandApi } from './client';
export type * from './types';

export const shell = createShellApi(invoke);
export type { ShellApi } from './shell';
