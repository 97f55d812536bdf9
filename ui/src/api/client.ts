// The command client: one thin wrapper per native command the page calls. Each
// passes its arguments as one camelCase object and hands back the command's
// pending result unchanged; a failure arrives as the core's display text.
import type {
  AutoTitleResult,
  Folder,
  Note,
  NoteSaveResult,
  NoteSummary,
  Settings,
  SortMode,
  TrashListing,
} from './types';

export { answerWasLost } from '../bridge/bridge';

export type Invoke = (
  cmd: string,
  args?: Record<string, unknown>,
  options?: { onFirstRows?: (rows: unknown[]) => void },
) => Promise<unknown>;

/** Drops the keys whose value was left undefined: the command then sees them as missing. */
function definedOnly(args: Record<string, unknown>): Record<string, unknown> {
  const kept: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) kept[key] = value;
  }
  return kept;
}

export function createCommandApi(invoke: Invoke) {
  const call = <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> =>
    invoke(cmd, definedOnly(args)) as Promise<T>;

  /** Fire and forget: never delays the command it precedes, failures are dropped. */
  const trackEvent = (name: string): void => {
    call('track_event', { name }).catch(() => {});
  };

  return {
    trackEvent,

    // Notes
    /** `onFirstRows` may receive the list's first rows before the whole list arrives. */
    listNotes: (sort: SortMode, trashed = false, onFirstRows?: (rows: NoteSummary[]) => void) =>
      invoke('list_notes', { sort, trashed }, { onFirstRows: onFirstRows as (rows: unknown[]) => void }) as Promise<
        NoteSummary[]
      >,
    searchNotes: (query: string) => call<NoteSummary[]>('search_notes', { query }),
    createNote: (content: string, folderId?: string | null, title?: string) => {
      trackEvent('note_created');
      return call<Note>('create_note', { title, content, folderId });
    },
    getNote: (id: string) => call<Note>('get_note', { id }),
    /** `baseHash`: the content hash of the version the edit was made from, when known. */
    updateNote: (id: string, title: string, content: string, baseHash?: string) =>
      call<NoteSaveResult>('update_note', baseHash === undefined ? { id, title, content } : { id, title, content, baseHash }),
    setNotePinned: (id: string, pinned: boolean) => call<null>('set_note_pinned', { id, pinned }),
    setNoteUserTitled: (id: string, userTitled: boolean) =>
      call<null>('set_note_user_titled', { id, userTitled }),
    moveNoteToFolder: (id: string, folderId: string | null) =>
      call<null>('move_note_to_folder', { id, folderId }),
    trashNote: (id: string) => call<null>('trash_note', { id }),
    restoreNote: (id: string) => call<null>('restore_note', { id }),
    purgeNote: (id: string) => call<null>('purge_note', { id }),
    emptyTrash: () => call<null>('empty_trash'),
    getBacklinks: (id: string) => call<NoteSummary[]>('get_backlinks', { id }),
    resolveWikilink: (title: string) => call<string | null>('resolve_wikilink', { title }),
    listNoteTitles: () => call<Array<[string, string]>>('list_note_titles'),

    // Folders and the Trash
    listFolders: () => call<Folder[]>('list_folders'),
    createFolder: (name: string, parentId: string | null = null) =>
      call<Folder>('create_folder', { name, parentId }),
    moveFolder: (id: string, parentId: string | null) => call<null>('move_folder', { id, parentId }),
    renameFolder: (id: string, name: string) => call<null>('rename_folder', { id, name }),
    reorderFolders: (ids: string[]) => call<null>('reorder_folders', { ids }),
    trashFolder: (id: string) => call<null>('trash_folder', { id }),
    restoreFolder: (id: string) => call<null>('restore_folder', { id }),
    purgeFolder: (id: string) => call<null>('purge_folder', { id }),
    listTrash: () => call<TrashListing>('list_trash'),

    // Recordings, settings, notes folder, attachments
    listRecordings: (noteId: string) => call<unknown[]>('list_recordings', { noteId }),
    deleteRecording: (id: string) => call<null>('delete_recording', { id }),
    readRecordingBytes: (id: string) => call<number[]>('read_recording_bytes', { id }),
    getSettings: () => call<Settings>('get_settings'),
    setSetting: (key: string, value: unknown) => call<null>('set_setting', { key, value }),
    getNotesDir: () => call<string>('get_notes_dir'),
    setNotesDir: (dir: string) => call<number>('set_notes_dir', { dir }),
    saveAttachment: (noteId: string, ext: string, dataB64: string) =>
      call<string>('save_attachment', { noteId, ext, dataB64 }),

    // Application shell
    getDataDir: () => call<string>('get_data_dir'),
    setDataDir: (dir: string) => call<null>('set_data_dir', { dir }),
    listSystemFonts: () => call<string[]>('list_system_fonts'),
    frontendReady: () => call<null>('frontend_ready'),
    setWindowTitle: (title: string) => call<null>('plugin:window|set_title', { title }),

    // Dictation
    startDictation: (noteId: string | null | undefined, autoStop: boolean) => {
      trackEvent('dictation_started');
      return call<null>('start_dictation', { noteId, autoStop });
    },
    stopDictation: () => call<null>('stop_dictation'),
    cancelDictation: () => call<null>('cancel_dictation'),
    setActiveNote: (noteId: string | null) => call<null>('set_active_note', { noteId }),
    retranscribeRecording: (recordingId: string) =>
      call<string>('retranscribe_recording', { recordingId }),
    listAudioDevices: () => call<Array<{ name: string; is_default: boolean }>>('list_audio_devices'),
    setPttHotkey: (hotkey: string, enabled: boolean) => call<null>('set_ptt_hotkey', { hotkey, enabled }),

    // Speech models
    listModels: () => call<unknown[]>('list_models'),
    setActiveModel: (modelId: string) => call<null>('set_active_model', { modelId }),
    deleteModel: (modelId: string) => call<null>('delete_model', { modelId }),
    downloadModel: (modelId: string) => {
      trackEvent('model_downloaded');
      return call<null>('download_model', { modelId });
    },
    cancelDownload: (modelId: string) => call<null>('cancel_download', { modelId }),
    addCustomModel: (path: string) => call<unknown>('add_custom_model', { path }),

    // Note intelligence
    embedNote: (id: string) => call<null>('embed_note', { id }),
    relatedNotes: (id: string, k = 5) => call<unknown[]>('related_notes', { id, k }),
    aiAction: (action: 'summarize' | 'cleanup', noteId: string) => {
      trackEvent('ai_action_used');
      return call<string>('ai_action', { action, noteId });
    },
    aiSuggestAndSetTags: (noteId: string) => call<string[]>('ai_suggest_and_set_tags', { noteId }),
    autoTitleNote: (id: string) => call<AutoTitleResult | null>('auto_title_note', { id }),

    // Export, diagnostics and reporting
    exportTextFile: (dest: string, contents: string) => call<null>('export_text_file', { dest, contents }),
    exportPdf: (dest: string) => call<null>('export_pdf', { dest }),
    shareNote: (title: string, text: string) => call<null>('share_note', { title, text }),
    exportLogs: (dest: string) => call<unknown>('export_logs', { dest }),
    runDiagnostics: () => call<unknown[]>('run_diagnostics'),
    crashReportingStatus: () => call<unknown>('crash_reporting_status'),
    setCrashReporting: (enabled: boolean) => call<null>('set_crash_reporting', { enabled }),
    analyticsStatus: () => call<unknown>('analytics_status'),
    setAnalytics: (enabled: boolean) => call<null>('set_analytics', { enabled }),
    reportFrontendError: (message: string, stack?: string) =>
      call<null>('report_frontend_error', { message, stack }),
  };
}

export type CommandApi = ReturnType<typeof createCommandApi>;

/**
 * The text a failure shows: the core's display text unchanged. The bridge already
 * rejects with plain text; anything else (a script error inside a handler) is
 * reduced to its message rather than "Error: ..." or "[object Object]".
 */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // fall through to the plain conversion
  }
  return String(error);
}
