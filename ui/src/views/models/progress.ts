// Numbers and texts of a model row's download progress.
import type { DownloadProgress } from '../../api/types';

const MIB = 1024 * 1024;

export function inProgress(entry: DownloadProgress | undefined): boolean {
  return entry !== undefined && (entry.status === 'downloading' || entry.status === 'verifying');
}

/** Whole percent, halves up, never above 100; 0 while the total is unknown. */
export function percentOf(entry: DownloadProgress | undefined): number {
  if (!entry || !(entry.total > 0)) return 0;
  return Math.min(100, Math.round((entry.downloaded / entry.total) * 100));
}

export function megabytes(bytes: number): string {
  return `${Math.round(bytes / MIB)} MB`;
}

export function progressCaption(entry: DownloadProgress): string {
  if (entry.status === 'verifying') return 'Verifying checksum…';
  const total = entry.total > 0 ? megabytes(entry.total) : '?';
  return `${megabytes(entry.downloaded)} / ${total} (${percentOf(entry)}%)`;
}

/** The name a card shows: a custom model only by its file name. */
export function modelName(id: string): string {
  return id.startsWith('custom:') ? id.slice('custom:'.length) : id;
}
