import { useEffect, useState } from 'react';
import { api, errorText } from '../../api';
import { openDialog } from '../../api/desktop';
import { appStore, useApp } from '../../store';
import { PRODUCT_NAME } from '../../version';
import { SettingRow, ValueSelect } from './SettingRow';

function PathBox({ path }: { path: string }) {
  return (
    <div className="path-box" title={path}>
      {path === '' ? 'resolving…' : path}
    </div>
  );
}

function EditorFontControl({ fonts }: { fonts: string[] | null }) {
  const stored = useApp((state) => state.settings.editor_font);
  const value = typeof stored === 'string' && stored !== '' ? stored : null;
  const store = (font: string | null) => void appStore.getState().updateSetting('editor_font', font);
  const [typed, setTyped] = useState(value ?? '');
  useEffect(() => setTyped(value ?? ''), [value]);

  if (fonts !== null && fonts.length === 0) {
    return (
      <input
        aria-label="Editor font"
        placeholder="Font family name"
        value={typed}
        onChange={(event) => setTyped(event.target.value)}
        onBlur={() => store(typed.trim() === '' ? null : typed.trim())}
      />
    );
  }
  const options: Array<[string, string | null]> = [
    ['System default (sans)', null],
    ['Serif', 'serif'],
    ['Monospace', 'monospace'],
    ...(fonts ?? []).map((family): [string, string] => [family, family]),
  ];
  return <ValueSelect label="Editor font" value={value} options={options} onChange={store} />;
}

export function GeneralSection({ fonts }: { fonts: string[] | null }) {
  const theme = useApp((state) => state.settings.theme ?? 'system');
  const showTips = useApp((state) => state.settings.show_startup_tips !== false);
  const [notesDir, setNotesDir] = useState('');
  const [dataDir, setDataDir] = useState('');
  const { updateSetting, showToast } = appStore.getState();

  const loadNotesDir = () => api.getNotesDir().then(setNotesDir, () => setNotesDir(''));
  const loadDataDir = () => api.getDataDir().then(setDataDir, () => setDataDir(''));
  useEffect(() => {
    void loadNotesDir();
    void loadDataDir();
  }, []);

  const changeNotesDir = async () => {
    try {
      const dir = await openDialog({ directory: true, title: 'Choose notes folder' });
      if (dir === null) return;
      const count = await api.setNotesDir(dir);
      await loadNotesDir();
      showToast(`Notes folder changed — ${count} notes mirrored to ${dir}`);
    } catch (error) {
      showToast(errorText(error));
    }
  };

  const changeDataDir = async () => {
    try {
      const dir = await openDialog({ directory: true, title: 'Choose data folder' });
      if (dir === null) return;
      await api.setDataDir(dir);
      await loadDataDir();
      showToast(`Data folder set — restart ${PRODUCT_NAME} to apply`);
    } catch (error) {
      showToast(errorText(error));
    }
  };

  return (
    <>
      <SettingRow label="Theme">
        <ValueSelect
          label="Theme"
          value={theme}
          options={[['System', 'system'], ['Light', 'light'], ['Dark', 'dark']]}
          onChange={(value) => void updateSetting('theme', value)}
        />
      </SettingRow>
      <SettingRow label="Editor font" help="A setting, not note content — .md files stay plain markdown.">
        <EditorFontControl fonts={fonts} />
      </SettingRow>
      <SettingRow label="Show a tip at startup" help={`One quick feature tip each time ${PRODUCT_NAME} opens`}>
        <input
          type="checkbox"
          aria-label="Show a tip at startup"
          checked={showTips}
          onChange={(event) => void updateSetting('show_startup_tips', event.target.checked)}
        />
      </SettingRow>
      <SettingRow
        label="Notes folder"
        help={
          <>
            Every note is continuously mirrored as a markdown file here. Tip: pick a folder inside OneDrive, Dropbox,
            Google Drive or iCloud and your notes sync between devices — changes made elsewhere are picked up
            automatically.
            <PathBox path={notesDir} />
          </>
        }
      >
        <button type="button" aria-label="Change notes folder" onClick={() => void changeNotesDir()}>
          Change…
        </button>
      </SettingRow>
      <SettingRow
        label="Data folder"
        help={
          <>
            Notes database, models and recordings live here. Changing it requires a restart.
            <PathBox path={dataDir} />
          </>
        }
      >
        <button type="button" aria-label="Change data folder" onClick={() => void changeDataDir()}>
          Change…
        </button>
      </SettingRow>
    </>
  );
}
