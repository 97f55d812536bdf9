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

/** The old and new names of a note's attachment folder after a title change. */
export interface AttachmentRelocation {
  from: string;
  to: string;
}

export interface NoteSaveResult {
  updated_at: number;
  relocated: AttachmentRelocation | null;
}

export interface AutoTitleResult {
  title: string;
  relocated: AttachmentRelocation | null;
}

export type SortMode = 'modified' | 'created' | 'title';

export type Settings = Record<string, unknown>;
