import { useApp } from '../../store';

/** The message at the bottom of the window; always plain text. */
export function Toast() {
  const toast = useApp((state) => state.toast);
  if (toast === null) return null;
  return (
    <div className="toast" role="status" aria-live="polite">
      {toast}
    </div>
  );
}
