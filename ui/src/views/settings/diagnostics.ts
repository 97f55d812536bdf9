import type { DiagnosticCheck } from '../../api/types';

/** The plain-text summary "Copy summary" puts on the clipboard. */
export function diagnosticsSummary(checks: DiagnosticCheck[]): string {
  const lines = checks.map((check) => `[${check.status.toUpperCase()}] ${check.label}: ${check.detail}`);
  return ['Vantiro diagnostics', ...lines].join('\n');
}

export function exportedText(count: number): string {
  return `Exported ${count} log file${count === 1 ? '' : 's'}`;
}

export const STATUS_MARKS: Record<string, string> = { pass: '✓', warn: '⚠', fail: '✕' };
