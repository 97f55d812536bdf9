import { useMemo } from 'react';
import { shell } from '../../api';
import { appStore, useApp } from '../../store';
import { START_CURSOR, useCursor } from '../../store/cursor';
import { wordCount } from './look';
import { togglePin } from './pin';

interface Props {
  zoom: number;
  onZoom: (step: number | 'reset') => void;
  relatedShown: boolean;
  onToggleRelated: () => void;
}

export function StatusBar({ zoom, onZoom, relatedShown, onToggleRelated }: Props) {
  const reported = useCursor();
  const cursor = useApp((state) => state.activeTabId !== null) ? reported : START_CURSOR;
  const content = useApp((state) => (state.activeTabId ? state.openNotes[state.activeTabId]?.content : undefined));
  const wordWrap = useApp((state) => state.settings.word_wrap !== false);
  const onTop = useApp((state) => state.settings.always_on_top === true);
  const words = useMemo(() => wordCount(content ?? ''), [content]);
  const { updateSetting } = appStore.getState();

  return (
    <footer className="status-bar">
      <span className="status-cursor">
        Ln {cursor.line}, Col {cursor.col}
        {cursor.selChars > 0 ? ` (${cursor.selChars} selected)` : ''}
      </span>
      <span className="status-spacer" />
      <span>{words} words</span>
      <span>{content?.length ?? 0} characters</span>
      <button type="button" title="Zoom out (Ctrl+-)" aria-label="Zoom out" onClick={() => onZoom(-10)}>
        −
      </button>
      <button type="button" title="Reset zoom (Ctrl+0)" onClick={() => onZoom('reset')}>
        {zoom}%
      </button>
      <button type="button" title="Zoom in (Ctrl+=)" aria-label="Zoom in" onClick={() => onZoom(10)}>
        +
      </button>
      <button
        type="button"
        title="Toggle word wrap"
        aria-pressed={wordWrap}
        className={wordWrap ? 'status-on' : ''}
        onClick={() => void updateSetting('word_wrap', !wordWrap)}
      >
        Wrap
      </button>
      <button
        type="button"
        title="Keep window on top"
        aria-pressed={onTop}
        className={onTop ? 'status-on' : ''}
        onClick={() => void togglePin(appStore, shell)}
      >
        Pin window
      </button>
      <button
        type="button"
        title="Show related notes and backlinks"
        aria-pressed={relatedShown}
        className={relatedShown ? 'status-on' : ''}
        onClick={onToggleRelated}
      >
        Links
      </button>
    </footer>
  );
}
