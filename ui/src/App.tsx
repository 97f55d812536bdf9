import { useEffect, useState } from 'react';
import { invoke } from './bridge';
import { reportReadyAfter } from './startup';
import { followTheme } from './theme';
import { LogoMark } from './views/LogoMark';

type Settings = Record<string, unknown>;

type Loaded<T> = { state: 'loading' } | { state: 'ready'; value: T } | { state: 'failed'; error: string };

const loading = { state: 'loading' } as const;

function failed(error: unknown): { state: 'failed'; error: string } {
  return { state: 'failed', error: String(error) };
}

export function App() {
  const [settings, setSettings] = useState<Loaded<Settings>>(loading);
  const [dataDir, setDataDir] = useState<Loaded<string>>(loading);

  useEffect(() => {
    const settingsLoad = invoke<Settings>('get_settings').then(
      (value) => setSettings({ state: 'ready', value: value ?? {} }),
      (error) => setSettings(failed(error)),
    );
    const dataDirLoad = invoke<string>('get_data_dir').then(
      (value) => setDataDir({ state: 'ready', value }),
      (error) => setDataDir(failed(error)),
    );
    void reportReadyAfter([settingsLoad, dataDirLoad], invoke);
  }, []);

  const theme = settings.state === 'ready' ? settings.value.theme : undefined;
  useEffect(() => followTheme(theme ?? 'system'), [theme]);

  return (
    <div className="app">
      <aside className="sidebar" aria-label="Notes">
        <header className="sidebar-brand">
          <LogoMark size={22} />
          <span>Vantiro</span>
        </header>
        <div className="sidebar-heading">Notes</div>
        <p className="sidebar-empty">No notes yet</p>
      </aside>

      <section className="main-column">
        <div className="empty-state">
          <div className="empty-state-icon" aria-hidden="true">
            <LogoMark size={48} />
          </div>
          <p>No note open</p>
        </div>

        <footer className="status-bar">
          <DataFolder dataDir={dataDir} />
          {settings.state === 'failed' && (
            <span className="status-bar-error" title={settings.error}>
              Settings could not be loaded: {settings.error}
            </span>
          )}
        </footer>
      </section>
    </div>
  );
}

function DataFolder({ dataDir }: { dataDir: Loaded<string> }) {
  switch (dataDir.state) {
    case 'loading':
      return <span className="status-bar-item">Data folder: …</span>;
    case 'failed':
      return (
        <span className="status-bar-item status-bar-error" title={dataDir.error}>
          Data folder unavailable: {dataDir.error}
        </span>
      );
    case 'ready':
      return (
        <span className="status-bar-item" title={dataDir.value}>
          Data folder: <span className="status-bar-path">{dataDir.value}</span>
        </span>
      );
  }
}
