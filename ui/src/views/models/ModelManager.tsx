// The speech models: the catalogue and custom files, downloads with progress and
// cancel, the active model, deletion and adding a model file.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, errorText } from '../../api';
import { openDialog } from '../../api/desktop';
import type { DownloadProgress, ModelInfo } from '../../api/types';
import { listen } from '../../bridge';
import { appStore } from '../../store';
import { inProgress, modelName, percentOf, progressCaption } from './progress';

/** How long a finished or failed download keeps its entry before the list reloads. */
export const SETTLE_MS = 600;

function useModels() {
  const [models, setModels] = useState<ModelInfo[]>([]);
  const [progress, setProgress] = useState<Record<string, DownloadProgress>>({});
  const mounted = useRef(true);

  const reload = useCallback(async () => {
    try {
      const rows = (await api.listModels()) as ModelInfo[];
      if (mounted.current) setModels(rows);
    } catch (error) {
      appStore.getState().showToast(errorText(error));
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void reload();
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const unlisten = listen('model:download-progress', (payload) => {
      const entry = payload as DownloadProgress;
      if (!entry || typeof entry.model_id !== 'string') return;
      setProgress((current) => ({ ...current, [entry.model_id]: entry }));
      if (entry.status !== 'done' && entry.status !== 'error') return;
      const timer = setTimeout(() => {
        timers.delete(timer);
        setProgress((current) => {
          // A newer download of the same model keeps its entry.
          if (current[entry.model_id] !== entry) return current;
          const rest = { ...current };
          delete rest[entry.model_id];
          return rest;
        });
        void reload();
      }, SETTLE_MS);
      timers.add(timer);
    });
    return () => {
      mounted.current = false;
      unlisten();
      timers.forEach(clearTimeout);
    };
  }, [reload]);

  return { models, progress, setProgress, reload };
}

export function ModelManager() {
  const { models, progress, setProgress, reload } = useModels();
  const [adding, setAdding] = useState(false);
  const { showToast, updateSetting } = appStore.getState();

  const download = async (id: string) => {
    // A row in progress offers only Cancel, so a model is never downloaded twice at once.
    if (inProgress(progress[id])) return;
    const noneActive = !models.some((model) => model.active);
    setProgress((current) => ({ ...current, [id]: { model_id: id, downloaded: 0, total: 0, status: 'downloading' } }));
    try {
      await api.downloadModel(id);
      if (noneActive) {
        await api.setActiveModel(id);
        await updateSetting('active_model', id);
      }
    } catch (error) {
      showToast(`Download failed: ${errorText(error)}`);
      // A refused or cancelled download sends no final event of its own when it never started.
      setProgress((current) => {
        if (!inProgress(current[id])) return current;
        const rest = { ...current };
        delete rest[id];
        return rest;
      });
    }
    await reload();
  };

  const use = async (id: string) => {
    try {
      await api.setActiveModel(id);
    } catch (error) {
      showToast(errorText(error));
      return;
    }
    await updateSetting('active_model', id);
    await reload();
  };

  const remove = async (id: string) => {
    try {
      await api.deleteModel(id);
    } catch (error) {
      showToast(errorText(error));
    }
    await reload();
  };

  const addCustom = async () => {
    let path: string | null;
    try {
      path = await openDialog({
        title: 'Choose a whisper.cpp model file',
        filters: [{ name: 'Whisper model (GGML/GGUF)', extensions: ['bin', 'gguf'] }],
      });
    } catch (error) {
      showToast(errorText(error));
      return;
    }
    if (path === null) return;
    setAdding(true);
    try {
      await api.addCustomModel(path);
      showToast('Custom model added');
      await reload();
    } catch (error) {
      showToast(errorText(error));
    } finally {
      setAdding(false);
    }
  };

  return (
    <div className="model-manager">
      {models.map((model) => {
        const entry = progress[model.id];
        const busy = inProgress(entry);
        return (
          <div key={model.id} className={model.active ? 'model-card active' : 'model-card'} data-model-id={model.id}>
            <div className="model-card-row">
              <div className="model-text">
                <div className="model-name">
                  <span className="model-id">{modelName(model.id)}</span>
                  {model.active && <span className="model-badge">active</span>}
                </div>
                <div className="model-label">{model.label}</div>
                <div className="model-size">{model.size_mb} MB</div>
              </div>
              <div className="model-actions">
                {busy ? (
                  <button type="button" onClick={() => void api.cancelDownload(model.id).catch(() => {})}>
                    Cancel
                  </button>
                ) : model.downloaded ? (
                  <>
                    {!model.active && (
                      <button type="button" className="accent-button" onClick={() => void use(model.id)}>
                        Use
                      </button>
                    )}
                    <button type="button" className="danger-text" onClick={() => void remove(model.id)}>
                      Delete
                    </button>
                  </>
                ) : (
                  <button type="button" className="accent-button" onClick={() => void download(model.id)}>
                    Download
                  </button>
                )}
              </div>
            </div>
            {busy && entry && (
              <>
                <div className="progress-track" role="progressbar" aria-valuenow={percentOf(entry)} aria-valuemin={0} aria-valuemax={100}>
                  <div className="progress-fill" style={{ width: `${entry.status === 'verifying' ? 100 : percentOf(entry)}%` }} />
                </div>
                <div className="progress-caption">{progressCaption(entry)}</div>
              </>
            )}
          </div>
        );
      })}
      <div className="custom-model-box">
        <p>
          Have a model file already? Add any whisper.cpp-compatible GGML/GGUF Whisper model — it's verified, then a copy
          is kept in the app data folder (models/custom).
        </p>
        <button type="button" disabled={adding} onClick={() => void addCustom()}>
          {adding ? 'Validating…' : 'Add custom model…'}
        </button>
      </div>
    </div>
  );
}
