// The settings dialog: a navigation column of sections and the shown section.
// Every choice is written at once; there is no Apply step.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { api } from '../../api';
import { useDialogEscape } from '../main/dialogEscape';
import { ModelManager } from '../models/ModelManager';
import { CloudAiSection, DictationSection } from './DictationSection';
import { GeneralSection } from './GeneralSection';
import { AboutSection, DiagnosticsSection, PrivacySection } from './PrivacySection';

export const SETTINGS_SECTIONS = [
  ['general', 'General'],
  ['models', 'Speech models'],
  ['dictation', 'Dictation'],
  ['ai', 'Cloud AI'],
  ['privacy', 'Privacy'],
  ['diagnostics', 'Diagnostics'],
  ['about', 'About'],
] as const;

export type SettingsSection = (typeof SETTINGS_SECTIONS)[number][0];

function useFonts(): string[] | null {
  const [fonts, setFonts] = useState<string[] | null>(null);
  useEffect(() => {
    api.listSystemFonts().then(setFonts, () => setFonts([]));
  }, []);
  return fonts;
}

export function SettingsDialog({ initialSection, onClose }: { initialSection: string | null; onClose: () => void }) {
  const known = SETTINGS_SECTIONS.some(([id]) => id === initialSection);
  const [section, setSection] = useState<SettingsSection>(known ? (initialSection as SettingsSection) : 'general');
  const dialog = useRef<HTMLDivElement>(null);
  const fonts = useFonts();
  // Escape reaches this only when no dialog opened over it and the hotkey field
  // is not capturing (the field keeps its keys to itself).
  useDialogEscape(onClose);
  useEffect(() => dialog.current?.focus(), []);

  const content: Record<SettingsSection, () => ReactNode> = {
    general: () => <GeneralSection fonts={fonts} />,
    models: () => (
      <>
        <p className="settings-intro">
          Speech-to-text models run fully offline on your CPU. Download one to enable dictation; switch anytime.
        </p>
        <ModelManager />
      </>
    ),
    dictation: () => <DictationSection />,
    ai: () => <CloudAiSection />,
    privacy: () => <PrivacySection />,
    diagnostics: () => <DiagnosticsSection />,
    about: () => <AboutSection />,
  };

  return (
    <div className="backdrop settings-backdrop">
      <div
        ref={dialog}
        className="dialog dialog-framed settings-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="Settings"
        tabIndex={-1}
      >
        <nav className="settings-nav">
          <h2>Settings</h2>
          {SETTINGS_SECTIONS.map(([id, title]) => (
            <button
              key={id}
              type="button"
              className={id === section ? 'settings-nav-item current' : 'settings-nav-item'}
              aria-current={id === section ? 'page' : undefined}
              onClick={() => setSection(id)}
            >
              {title}
            </button>
          ))}
        </nav>
        <div className="settings-main">
          <button type="button" className="settings-close" aria-label="Close settings" onClick={onClose}>
            ✕
          </button>
          <div className="settings-content" key={section}>
            <h3>{SETTINGS_SECTIONS.find(([id]) => id === section)?.[1]}</h3>
            {content[section]()}
          </div>
          <div className="settings-footer">
            <button type="button" className="accent-button" onClick={onClose}>
              Done
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
