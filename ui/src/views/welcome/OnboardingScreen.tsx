// The welcome screen of a first start: it invites the user to download a speech
// model and stays until either button records that it has been seen.
import { useEffect, useRef } from 'react';
import { appStore } from '../../store';
import { PRODUCT_NAME } from '../../version';
import { ModelManager } from '../models/ModelManager';

export function OnboardingScreen() {
  const screen = useRef<HTMLDivElement>(null);
  // The screen takes the focus from whatever it covers, so keys reach it first.
  useEffect(() => screen.current?.focus(), []);
  const finish = () => void appStore.getState().updateSetting('onboarding_done', true);
  return (
    <div
      ref={screen}
      className="onboarding"
      role="dialog"
      aria-modal="true"
      aria-label={`Welcome to ${PRODUCT_NAME}`}
      tabIndex={-1}
    >
      <div className="onboarding-column">
        <img className="onboarding-logo" src="/favicon.png" alt="" width={40} height={40} />
        <h1>Welcome to {PRODUCT_NAME}</h1>
        <p className="onboarding-text">
          {PRODUCT_NAME} types what you say — fully offline. To enable dictation, download a speech-recognition model.
          Everything runs on your computer; no audio ever leaves your machine.
        </p>
        <div className="onboarding-models">
          <ModelManager />
        </div>
        <p className="onboarding-hint">
          Tip: <b>base.en</b> is the sweet spot for most computers. You can switch or delete models later in Settings.
        </p>
        <div className="onboarding-buttons">
          <button type="button" onClick={finish}>
            Skip for now
          </button>
          <button type="button" className="accent-button" onClick={finish}>
            Start taking notes
          </button>
        </div>
      </div>
    </div>
  );
}
