import { useEffect, useRef, useState } from 'react';
import { appStore, useApp, type Tab } from '../../store';

export function TabBar() {
  const tabs = useApp((state) => state.tabs);
  const activeTabId = useApp((state) => state.activeTabId);
  if (tabs.length === 0) return null;
  return (
    <div className="tab-bar" role="tablist" aria-label="Open notes">
      {tabs.map((tab) => (
        <TabItem key={tab.id} tab={tab} active={tab.id === activeTabId} />
      ))}
    </div>
  );
}

function TabItem({ tab, active }: { tab: Tab; active: boolean }) {
  const [editing, setEditing] = useState<string | null>(null);
  const committed = useRef(false);
  const { setActiveTab, closeTab, renameNote } = appStore.getState();
  const label = tab.title || 'Untitled';
  const element = useRef<HTMLDivElement>(null);

  // The row scrolls sideways when it overflows; the active tab is brought into
  // sight, again when a new title makes it wider.
  useEffect(() => {
    if (active) element.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [active, label, tab.dirty]);

  const commit = () => {
    // Enter and the blur that follows when the field goes away both land here.
    if (editing === null || committed.current) return;
    committed.current = true;
    const title = editing.trim();
    setEditing(null);
    if (title !== '' && title !== tab.title) void renameNote(tab.id, title);
  };

  return (
    <div
      ref={element}
      className={`tab${active ? ' tab-active' : ''}`}
      role="tab"
      aria-label={`${tab.dirty ? '• ' : ''}${label}`}
      aria-selected={active}
      title="Double-click to rename"
      onClick={() => setActiveTab(tab.id)}
      onAuxClick={(event) => {
        if (event.button === 1) closeTab(tab.id);
      }}
      onDoubleClick={() => {
        committed.current = false;
        setEditing(tab.title);
      }}
    >
      {editing !== null ? (
        <input
          className="tab-rename"
          autoFocus
          placeholder="Note title"
          aria-label="Note title"
          value={editing}
          onChange={(event) => setEditing(event.target.value)}
          onBlur={commit}
          onKeyDown={(event) => {
            if (event.key === 'Enter') commit();
            if (event.key === 'Escape') {
              committed.current = true;
              setEditing(null);
            }
          }}
        />
      ) : (
        <span className="tab-label">
          {tab.dirty ? '• ' : ''}
          {label}
        </span>
      )}
      <button
        type="button"
        className="tab-close"
        title="Close tab (Ctrl+W)"
        aria-label={`Close ${label}`}
        onClick={(event) => {
          event.stopPropagation();
          closeTab(tab.id);
        }}
      >
        ✕
      </button>
    </div>
  );
}
