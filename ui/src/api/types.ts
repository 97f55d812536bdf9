// Records the core sends to the page, with the core's own (snake_case) keys.

export interface Note {
  id: string;
  title: string;
  content: string;
  folder_id: string | null;
  pinned: boolean;
  user_titled: boolean;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
}

export interface NoteSummary {
  id: string;
  title: string;
  folder_id: string | null;
  pinned: boolean;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
  preview: string;
  /** Only in the Trash listing: where the note was ("All Notes" or the folder path). */
  location?: string;
}

export interface Folder {
  id: string;
  name: string;
  parent_id: string | null;
  position: number;
  created_at: number;
}

export interface TrashedFolder {
  id: string;
  name: string;
  location: string;
  note_count: number;
  deleted_at: number;
}

export interface TrashListing {
  notes: NoteSummary[];
  folders: TrashedFolder[];
}

/**
 * The old and new names of a note's attachment folder after a title change.
 * The core rewrote the image paths of the stored text with it; `content_hash`
 * names the text it then holds (the version the next save is made from).
 */
export interface AttachmentRelocation {
  from: string;
  to: string;
  content_hash?: string;
}

export interface NoteSaveResult {
  updated_at: number;
  relocated: AttachmentRelocation | null;
  /**
   * A save sent with the hash of the version it was made from, when the note
   * held another version meanwhile: where the core kept that version (a path
   * relative to the notes folder). Null or absent otherwise.
   */
  conflict_copy?: string | null;
}

export interface AutoTitleResult {
  title: string;
  relocated: AttachmentRelocation | null;
}

export type SortMode = 'modified' | 'created' | 'title';

export type Settings = Record<string, unknown>;

/** A stored recording of a dictated take. */
export interface Recording {
  id: string;
  note_id: string;
  path: string;
  duration_ms: number;
  model_used: string | null;
  created_at: number;
}

/** A speech model of the catalogue or a custom file. */
export interface ModelInfo {
  id: string;
  label: string;
  size_mb: number;
  downloaded: boolean;
  active: boolean;
}

/** One "model:download-progress" payload. */
export interface DownloadProgress {
  model_id: string;
  downloaded: number;
  total: number;
  status: 'downloading' | 'verifying' | 'done' | 'error' | string;
}

/** One line of the self-check. */
export interface DiagnosticCheck {
  id: string;
  label: string;
  status: 'pass' | 'warn' | 'fail';
  detail: string;
}
