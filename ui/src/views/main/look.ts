// The window-wide look settings and the status bar's figures, as plain rules.
import { PRODUCT_NAME } from '../../version';

export const DEFAULT_ZOOM = 100;
const MIN_ZOOM = 50;
const MAX_ZOOM = 300;

export function zoomOf(setting: unknown): number {
  return typeof setting === 'number' && Number.isFinite(setting) ? setting : DEFAULT_ZOOM;
}

/** A zoom step (±10), kept within 50..300. */
export function steppedZoom(zoom: number, step: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom + step));
}

/** The editor's font size for a zoom: 15px at 100 %, to the nearest whole pixel. */
export function editorFontSize(zoom: number): string {
  return `${Math.round((15 * zoom) / 100)}px`;
}

/** A family name as a CSS value: quoted when it holds a space or comma, so generic names stay generic. */
export function editorFontValue(name: string): string {
  return /[ ,]/.test(name) ? `"${name.replaceAll('"', '')}"` : name;
}

const WORD = /[\p{L}\p{N}]+(?:['’-][\p{L}\p{N}]+)*/gu;

export function wordCount(text: string): number {
  return text.match(WORD)?.length ?? 0;
}

/** The window title: the active note's title before the product name. */
export function windowTitle(noteTitle: string | null | undefined): string {
  return noteTitle ? `${noteTitle} — ${PRODUCT_NAME}` : PRODUCT_NAME;
}
