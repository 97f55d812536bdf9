import { useEffect, useState } from 'react';
import { api } from '../../api';
import { appStore } from '../../store';
import { loadPanelLists, oneLine, scorePercent, type PanelLists } from './relatedLists';

const EMPTY: PanelLists = { related: [], backlinks: [] };

/** The column beside the editor: notes similar to the open one, and the notes linking to it. */
export function RelatedPanel({ noteId }: { noteId: string }) {
  const [shown, setShown] = useState<{ noteId: string; lists: PanelLists }>({ noteId, lists: EMPTY });
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    let current = true;
    let latest = 0;
    const load = () => {
      const request = ++latest;
      setLoading(true);
      void loadPanelLists(api, noteId).then((lists) => {
        // Only the newest load of the note still shown may fill the panel.
        if (!current || request !== latest) return;
        setShown({ noteId, lists });
        setLoading(false);
      });
    };
    const onEmbedded = (event: Event) => {
      if ((event as CustomEvent).detail === noteId) load();
    };
    load();
    window.addEventListener('tarnwick:embedded', onEmbedded);
    return () => {
      current = false;
      window.removeEventListener('tarnwick:embedded', onEmbedded);
    };
  }, [noteId]);

  const { related, backlinks } = shown.noteId === noteId ? shown.lists : EMPTY;
  const open = (id: string) => void appStore.getState().openNote(id);

  return (
    <aside className="related-panel" aria-label="Related notes and backlinks">
      <h3 className="related-heading">
        Related notes{loading && <span className="related-updating"> · updating…</span>}
      </h3>
      {related.length === 0 ? (
        <p className="related-empty">Nothing similar yet — related notes appear as your collection grows.</p>
      ) : (
        related.map((note) => (
          <button key={note.id} type="button" className="related-row" onClick={() => open(note.id)}>
            <span className="related-title-line">
              <span className="related-title">{note.title || 'Untitled'}</span>
              <span className="related-score">{scorePercent(note.score)}</span>
            </span>
            <span className="related-preview">{oneLine(note.preview)}</span>
          </button>
        ))
      )}
      <h3 className="related-heading">Backlinks</h3>
      {backlinks.length === 0 ? (
        <p className="related-empty">
          No notes link here. Type <code>[[</code> in a note to link.
        </p>
      ) : (
        backlinks.map((note) => (
          <button key={note.id} type="button" className="related-row" onClick={() => open(note.id)}>
            <span className="related-title">{note.title || 'Untitled'}</span>
            <span className="related-preview">{oneLine(note.preview)}</span>
          </button>
        ))
      )}
    </aside>
  );
}
