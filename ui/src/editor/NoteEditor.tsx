// The editing surface of the open note: title field, date stamp, the rich
// editor or its Markdown source, and the toolbar. An edit marks the tab
// unsaved at once, its text goes into the store within EDIT_SYNC_MS, and it is
// saved 700 ms after the last change.
import { EditorContent, useEditor, type Editor } from '@tiptap/react';
import { useEffect, useRef, useState } from 'react';
import type { Mark } from '@tiptap/pm/model';
import { api, errorText, shell } from '../api';
import { releaseActiveEditor, setActiveEditor, setPendingEdits } from '../api/activeEditor';
import { appStore, useApp } from '../store';
import { splitContent, stampText } from './content';
import { cursorPosition, type CursorPosition } from './cursor';
import { NoteActionsMenu } from '../views/actions/NoteActionsMenu';
import { EditorToolbar } from './EditorToolbar';
import { buildEditorExtensions, getNoteMarkdown } from './extensions';
import { handleImageDrop, handleImagePaste } from './images';
import { setPendingSave } from './saveFlush';
import { wikilinkAt } from './wikilinks';

export const SAVE_DELAY_MS = 700;
/**
 * Turning a long note into Markdown takes milliseconds, too many for every
 * key: while typing goes on, the text is taken at most this often, and always
 * before a save, a title change or a switch to the source view.
 */
export const EDIT_SYNC_MS = 150;

/** The address of a link mark among the marks at a position. */
function linkAt(marks: readonly Mark[]): string | null {
  const href = marks.find((mark) => mark.type.name === 'link')?.attrs.href;
  return typeof href === 'string' && href !== '' ? href : null;
}

interface Props {
  noteId: string;
  onCursor: (position: CursorPosition) => void;
}

/** Opens the note a wiki-link names, creating it when no note has that title yet. */
async function openWikilink(title: string): Promise<void> {
  const { openNote, refreshNotes, showToast } = appStore.getState();
  try {
    let id = await api.resolveWikilink(title);
    if (!id) {
      id = (await api.createNote('', null, title)).id;
      await refreshNotes();
    }
    await openNote(id);
  } catch (error) {
    showToast(errorText(error));
  }
}

export function NoteEditor({ noteId, onCursor }: Props) {
  const note = useApp((state) => state.openNotes[noteId]);
  const wordWrap = useApp((state) => state.settings.word_wrap !== false);
  const store = appStore.getState();

  const initial = useRef(splitContent(note?.content ?? ''));
  const [title, setTitle] = useState(note?.title ?? '');
  const [header, setHeader] = useState(initial.current.header);
  const [sourceMode, setSourceMode] = useState(false);
  const [sourceText, setSourceText] = useState('');
  const titleRef = useRef(title);
  const fullContent = useRef(note?.content ?? '');
  const headerRef = useRef(header);
  const sourceModeRef = useRef(false);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const saveEverStarted = useRef(false);
  const titleField = useRef<HTMLInputElement>(null);

  // The editor whose text changed since the store last took it.
  const unsynced = useRef<Editor | null>(null);
  const syncTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const syncEdit = () => {
    clearTimeout(syncTimer.current);
    syncTimer.current = undefined;
    const changed = unsynced.current;
    if (!changed) return;
    unsynced.current = null;
    fullContent.current = headerRef.current + getNoteMarkdown(changed);
    store.applyLocalEdit(noteId, titleRef.current, fullContent.current, true);
  };

  const saveNow = () => {
    syncEdit();
    return store.saveNote(noteId, titleRef.current || 'Untitled', fullContent.current);
  };

  const restartSave = () => {
    clearTimeout(saveTimer.current);
    saveEverStarted.current = true;
    saveTimer.current = setTimeout(() => {
      saveTimer.current = undefined;
      void saveNow();
    }, SAVE_DELAY_MS);
  };

  // The source view's text is the Markdown itself: it goes into the store at once.
  const takeSourceText = (content: string) => {
    fullContent.current = content;
    store.applyLocalEdit(noteId, titleRef.current, content, true);
    restartSave();
  };

  const takeEdit = (changed: Editor) => {
    unsynced.current = changed;
    store.markEdited(noteId);
    restartSave();
    syncTimer.current ??= setTimeout(syncEdit, EDIT_SYNC_MS);
  };

  // Titles to suggest after "[[": loaded once per editor, without this note.
  const linkTitles = useRef<Array<[string, string]>>([]);
  useEffect(() => {
    let current = true;
    api.listNoteTitles().then(
      (titles) => {
        if (current && Array.isArray(titles)) linkTitles.current = titles.filter(([id]) => id !== noteId);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [noteId]);

  const editor = useEditor(
    {
      extensions: buildEditorExtensions(() => linkTitles.current),
      content: initial.current.body,
      autofocus: 'end',
      editorProps: {
        attributes: { class: 'tiptap', spellcheck: 'false', 'aria-label': 'Note text' },
        handlePaste: (view, event) => handleImagePaste(noteId, view, event),
        handleDrop: (view, event, _slice, moved) => handleImageDrop(noteId, view, event, moved),
        handleClick: (view, pos, event) => {
          if (!(event.ctrlKey || event.metaKey)) return false;
          const linked = wikilinkAt(view.state, pos);
          if (linked !== null) {
            void openWikilink(linked);
            return true;
          }
          const href = linkAt(view.state.doc.resolve(pos).marks());
          if (!href) return false;
          shell.openUrl(href).catch(() => {});
          return true;
        },
      },
      onCreate: ({ editor: created }) => onCursor(cursorPosition(created.state)),
      onUpdate: ({ editor: changed }) => takeEdit(changed),
      onSelectionUpdate: ({ editor: moved }) => onCursor(cursorPosition(moved.state)),
    },
    [],
  );

  useEffect(() => {
    if (!editor) return;
    setActiveEditor(editor);
    return () => releaseActiveEditor(editor);
  }, [editor]);

  // The store takes the typed text at once when an outside version of the note comes in.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => setPendingEdits(syncEdit), []);

  // The page runs a pending save at once when it is hidden, unloaded or closed.
  useEffect(
    () =>
      setPendingSave(() => {
        if (saveTimer.current === undefined) return;
        clearTimeout(saveTimer.current);
        saveTimer.current = undefined;
        void saveNow();
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  // A save still pending when the editor goes away runs at once.
  useEffect(
    () => () => {
      if (!saveEverStarted.current) return;
      clearTimeout(saveTimer.current);
      // saveNow takes the last text first.
      void saveNow();
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  // Content changed elsewhere (an outside edit, a dictated append): take it over without saving.
  useEffect(() => {
    if (!note || note.content === fullContent.current) return;
    fullContent.current = note.content;
    const split = splitContent(note.content);
    headerRef.current = split.header;
    setHeader(split.header);
    setSourceText(split.body);
    if (!sourceModeRef.current) editor?.commands.setContent(split.body, { emitUpdate: false });
  }, [note, note?.content, editor]);

  // A title changed elsewhere (automatic title, rename in the sidebar).
  useEffect(() => {
    if (!note) return;
    if (note.title !== (titleRef.current || 'Untitled') && note.title !== titleRef.current) {
      titleRef.current = note.title;
      setTitle(note.title);
    }
  }, [note, note?.title]);

  useEffect(() => {
    const focusTitle = () => {
      titleField.current?.focus();
      titleField.current?.select();
    };
    window.addEventListener('tarnwick:focus-title', focusTitle);
    return () => window.removeEventListener('tarnwick:focus-title', focusTitle);
  }, []);

  if (!note) return null;

  const changeTitle = (text: string) => {
    syncEdit();
    titleRef.current = text;
    setTitle(text);
    void store.markUserTitled(noteId);
    store.applyLocalEdit(noteId, text, fullContent.current, true);
    restartSave();
  };

  const toggleSource = () => {
    if (!editor) return;
    if (!sourceModeRef.current) {
      syncEdit();
      setSourceText(getNoteMarkdown(editor));
      releaseActiveEditor(editor);
      sourceModeRef.current = true;
      setSourceMode(true);
    } else {
      editor.commands.setContent(sourceText, { emitUpdate: false });
      setActiveEditor(editor);
      sourceModeRef.current = false;
      setSourceMode(false);
      setTimeout(() => editor.commands.focus('end'), 0);
    }
  };

  const stamp = stampText(header);
  return (
    <div className="note-editor">
      <EditorToolbar
        editor={editor}
        sourceMode={sourceMode}
        onToggleSource={toggleSource}
        actions={<NoteActionsMenu noteId={noteId} />}
      />
      <div className="note-area" data-wrap={wordWrap ? 'on' : 'off'}>
        <input
          ref={titleField}
          className="note-title"
          placeholder="Untitled"
          aria-label="Note title"
          spellCheck={false}
          value={title}
          onChange={(event) => changeTitle(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              editor?.commands.focus();
            }
          }}
        />
        {stamp && <div className="note-stamp">{stamp}</div>}
        {sourceMode && (
          <textarea
            className="tiptap-source"
            aria-label="Markdown source"
            spellCheck={false}
            autoFocus
            value={sourceText}
            onChange={(event) => {
              setSourceText(event.target.value);
              takeSourceText(headerRef.current + event.target.value);
            }}
          />
        )}
        <div hidden={sourceMode}>
          <EditorContent editor={editor} />
        </div>
      </div>
    </div>
  );
}
