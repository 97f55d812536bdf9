import { appStore, useApp } from '../../store';

/** The amber strip shown while push-to-talk could not be registered. */
export function HotkeyBanner({ onChangeHotkey }: { onChangeHotkey: () => void }) {
  const error = useApp((state) => state.hotkeyError);
  if (error === null) return null;
  return (
    <div className="hotkey-banner" role="alert">
      <span aria-hidden="true">⚠</span>
      <span className="hotkey-banner-text" title={error}>
        Push-to-talk is unavailable: {error}
      </span>
      <button type="button" onClick={onChangeHotkey}>
        Change hotkey…
      </button>
      <button type="button" title="Dismiss" aria-label="Dismiss" onClick={() => appStore.getState().setHotkeyError(null)}>
        ✕
      </button>
    </div>
  );
}
