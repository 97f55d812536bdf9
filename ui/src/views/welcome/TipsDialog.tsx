// One feature tip per start, over a dimmed backdrop. Leaving it in any way moves
// the remembered index on, so the next start shows the tip after this one.
import { useCallback, useEffect, useRef, useState } from 'react';
import { appStore, useApp } from '../../store';
import { useDialogEscape } from '../main/dialogEscape';
import { TIPS, TIP_DELAY_MS, nextTipIndex, readTipIndex, storeTipIndex, tipDueAtStart } from './tips';

export function TipsDialog({ onClose }: { onClose: () => void }) {
  const [index, setIndex] = useState(() => readTipIndex(localStorage));
  const tipsOff = useApp((state) => state.settings.show_startup_tips === false);
  const gotIt = useRef<HTMLButtonElement>(null);

  useEffect(() => gotIt.current?.focus(), []);

  const close = useCallback(() => {
    storeTipIndex(localStorage, nextTipIndex(index));
    onClose();
  }, [index, onClose]);

  // Escape closes the tip wherever the focus is, like "Got it".
  useDialogEscape(close);

  const showNext = () => {
    const next = nextTipIndex(index);
    storeTipIndex(localStorage, next);
    setIndex(next);
  };

  return (
    <div
      className="backdrop tips-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div className="dialog dialog-framed tips-dialog" role="dialog" aria-modal="true" aria-label="Did you know?">
        <div className="tips-heading">
          <h2>💡 Did you know?</h2>
          <span className="tips-count">
            Tip {index + 1} of {TIPS.length}
          </span>
        </div>
        <p className="tips-text">{TIPS[index]}</p>
        <label className="tips-opt-out">
          <input
            type="checkbox"
            checked={tipsOff}
            onChange={(event) => void appStore.getState().updateSetting('show_startup_tips', !event.target.checked)}
          />
          Don't show tips at startup
        </label>
        <div className="dialog-buttons">
          <button type="button" onClick={showNext}>
            Next tip
          </button>
          <button type="button" className="accent-button" ref={gotIt} onClick={close}>
            Got it
          </button>
        </div>
      </div>
    </div>
  );
}

function dialogOpen(): boolean {
  return document.querySelector('[role="dialog"]') !== null;
}

/** Shows the tip once per start, a moment after the settings first loaded, when the start calls for one. */
export function StartupTip() {
  const settingsLoaded = useApp((state) => state.settingsLoaded);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (!settingsLoaded || !tipDueAtStart(appStore.getState().settings)) return;
    // A dialog the user opened in the meantime keeps the window: this start shows no tip.
    const timer = setTimeout(() => setOpen(!dialogOpen()), TIP_DELAY_MS);
    return () => clearTimeout(timer);
  }, [settingsLoaded]);

  return open ? <TipsDialog onClose={() => setOpen(false)} /> : null;
}
