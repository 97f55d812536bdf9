import { useEffect, useState } from 'react';
import { api, errorText } from '../../api';
import { appStore, useApp } from '../../store';
import { PRODUCT_NAME } from '../../version';
import { SettingRow, ValueSelect } from './SettingRow';
import { DEFAULT_HOTKEY, hotkeyOf, hotkeyRefusal } from './hotkey';

type Microphone = { name: string; is_default: boolean };

/** Registers the push-to-talk hotkey with the core; the page stores it only once the core accepted it. */
export async function applyPushToTalk(hotkey: string, enabled: boolean): Promise<void> {
  const { updateSetting, setHotkeyError, showToast } = appStore.getState();
  try {
    await api.setPttHotkey(hotkey, enabled);
  } catch (error) {
    showToast(errorText(error));
    return;
  }
  await updateSetting('ptt_hotkey', hotkey);
  await updateSetting('ptt_enabled', enabled);
  setHotkeyError(null);
  showToast(enabled ? `Push-to-talk registered: hold ${hotkey}` : 'Push-to-talk disabled');
}

function HotkeyField() {
  const stored = useApp((state) => state.settings.ptt_hotkey);
  const hotkey = typeof stored === 'string' && stored !== '' ? stored : DEFAULT_HOTKEY;
  const [capturing, setCapturing] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  return (
    <div className="hotkey-capture">
      <input
        className="hotkey-field"
        aria-label="Push-to-talk hotkey"
        aria-describedby={refusal !== null ? 'hotkey-refusal' : undefined}
        readOnly
        value={capturing ? 'Press keys…' : hotkey}
        onFocus={() => {
          setRefusal(null);
          setCapturing(true);
        }}
        onBlur={() => setCapturing(false)}
        onKeyDown={(event) => {
          // Tab keeps moving the focus, so the keyboard never gets stuck in the field.
          if (!capturing || event.key === 'Tab') return;
          // Every other key is the field's while it captures: Escape is part of a
          // combination here and must not close the dialog around it.
          event.preventDefault();
          event.stopPropagation();
          const combination = hotkeyOf(event);
          if (combination === null) return;
          const refused = hotkeyRefusal(event, combination);
          setRefusal(refused);
          if (refused !== null) return;
          setCapturing(false);
          event.currentTarget.blur();
          void applyPushToTalk(combination, appStore.getState().settings.ptt_enabled !== false);
        }}
      />
      {refusal !== null && (
        <div id="hotkey-refusal" className="hotkey-refusal" role="alert">
          {refusal}
        </div>
      )}
    </div>
  );
}

function useMicrophones(): Microphone[] {
  const [microphones, setMicrophones] = useState<Microphone[]>([]);
  useEffect(() => {
    api.listAudioDevices().then(setMicrophones, (error) => appStore.getState().showToast(errorText(error)));
  }, []);
  return microphones;
}

export function DictationSection() {
  const settings = useApp((state) => state.settings);
  const microphones = useMicrophones();
  const { updateSetting } = appStore.getState();
  const systemDictation = settings.system_dictation_enabled === true;
  const pttEnabled = settings.ptt_enabled !== false;
  const hotkey = typeof settings.ptt_hotkey === 'string' && settings.ptt_hotkey !== '' ? settings.ptt_hotkey : DEFAULT_HOTKEY;

  return (
    <>
      <SettingRow label="Microphone" help="Which device to record from">
        <ValueSelect
          label="Microphone"
          value={typeof settings.mic_device === 'string' ? settings.mic_device : null}
          options={[
            ['System default', null],
            ...microphones.map((mic): [string, string] => [mic.is_default ? `${mic.name} (default)` : mic.name, mic.name]),
          ]}
          onChange={(value) => void updateSetting('mic_device', value)}
        />
      </SettingRow>
      <SettingRow label="Stop on silence" help="Auto-stop in-note dictation after this much silence">
        <ValueSelect
          label="Stop on silence"
          value={typeof settings.vad_silence_ms === 'number' ? settings.vad_silence_ms : 1500}
          options={[
            ['1 second', 1000],
            ['1.5 seconds', 1500],
            ['2.5 seconds', 2500],
            ['4 seconds', 4000],
            ['Never (stop manually)', 0],
          ]}
          onChange={(value) => void updateSetting('vad_silence_ms', value)}
        />
      </SettingRow>
      <SettingRow
        label="Keep audio recordings"
        help="Attach the original .wav to the note so you can replay or re-transcribe it later (uses disk space)"
      >
        <input
          type="checkbox"
          aria-label="Keep audio recordings"
          checked={settings.keep_audio === true}
          onChange={(event) => void updateSetting('keep_audio', event.target.checked)}
        />
      </SettingRow>
      <SettingRow
        label="Push-to-talk (system-wide)"
        help={`Hold the hotkey anywhere — even with ${PRODUCT_NAME} in the background — and release to drop the transcript into your Inbox note`}
      >
        <input
          type="checkbox"
          aria-label="Push-to-talk (system-wide)"
          checked={pttEnabled}
          onChange={(event) => void applyPushToTalk(hotkey, event.target.checked)}
        />
      </SettingRow>
      <SettingRow label="Push-to-talk inserts into" help="Where the transcript lands when you release the hotkey">
        <ValueSelect
          label="Push-to-talk inserts into"
          value={typeof settings.ptt_target === 'string' ? settings.ptt_target : 'smart'}
          options={[
            ['Smart — active note when focused, else Inbox', 'smart'],
            ['Active note (Inbox when none open)', 'active'],
            ['Inbox note', 'inbox'],
          ]}
          onChange={(value) => void updateSetting('ptt_target', value)}
        />
      </SettingRow>
      <SettingRow label="Push-to-talk hotkey" help="Click the field, then press the combination">
        <HotkeyField />
      </SettingRow>
      <div className="settings-block">
        <div className="setting-label">Dictate into any app</div>
        <div className="setting-help">
          Hold push-to-talk while another app has focus and speak — the transcript is typed straight into that app at
          your cursor, not into a note.
        </div>
        <label className="setting-check">
          <input
            type="checkbox"
            aria-label="Enable system-wide dictation"
            checked={systemDictation}
            onChange={(event) => void updateSetting('system_dictation_enabled', event.target.checked)}
          />
          Type transcripts into whatever app has focus
        </label>
        {systemDictation && (
          <SettingRow
            label="Insertion method"
            help="Auto types, then pastes if an app rejects typed text. Switch to Paste for terminals or games."
          >
            <ValueSelect
              label="System-wide dictation insertion method"
              value={typeof settings.injection_method === 'string' ? settings.injection_method : 'auto'}
              options={[
                ['Auto (type, paste if needed)', 'auto'],
                ['Type only', 'type'],
                ['Paste only', 'paste'],
              ]}
              onChange={(value) => void updateSetting('injection_method', value)}
            />
          </SettingRow>
        )}
      </div>
    </>
  );
}

export function CloudAiSection() {
  const stored = useApp((state) => state.settings.anthropic_api_key);
  const key = typeof stored === 'string' ? stored : '';
  return (
    <>
      <p className="settings-intro">
        Optional. {PRODUCT_NAME} works fully offline — but if you add an Anthropic API key, you unlock “Summarize note”, “Clean
        up transcript” and “Suggest tags” (✨ button in the editor). Notes are sent to the Anthropic API only when you use
        those actions.
      </p>
      <SettingRow label="Anthropic API key" help="Stored locally on this computer">
        <input
          type="password"
          aria-label="Anthropic API key"
          autoComplete="off"
          placeholder="sk-ant-…"
          value={key}
          onChange={(event) => void appStore.getState().updateSetting('anthropic_api_key', event.target.value.trim())}
        />
      </SettingRow>
    </>
  );
}
