// The formatting toolbar over the note. Buttons keep the focus in the editor
// (mouse-down does not take it) and show whether the selection carries their
// mark or node.
import type { Editor } from '@tiptap/core';
import { useEditorState } from '@tiptap/react';
import { useState, type ReactNode } from 'react';
import { api } from '../api';
import { appStore } from '../store';

const FIRST_ROW = ['#000000', '#374151', '#6b7280', '#9ca3af', '#d1d5db', '#ffffff'];
const HIGHLIGHTS = [...FIRST_ROW, '#fde047', '#fdba74', '#fca5a5', '#f9a8d4', '#f0abfc', '#d8b4fe', '#a5b4fc', '#93c5fd', '#7dd3fc', '#5eead4', '#86efac', '#bef264'];
const TEXT_COLORS = [...FIRST_ROW, '#dc2626', '#ea580c', '#ca8a04', '#92400e', '#65a30d', '#16a34a', '#0d9488', '#0284c7', '#2563eb', '#4f46e5', '#9333ea', '#db2777'];
const CANNOT = "Can't do that here — click into the note first";

type Dropdown = 'highlight' | 'color' | 'font' | 'style' | 'table' | null;

// The system fonts are asked for once per page.
let systemFonts: string[] | null = null;

interface Props {
  editor: Editor | null;
  sourceMode: boolean;
  onToggleSource: () => void;
  /** The note's own menu, at the right end. */
  actions?: ReactNode;
}

export function EditorToolbar({ editor, sourceMode, onToggleSource, actions }: Props) {
  const [open, setOpen] = useState<Dropdown>(null);
  const [fonts, setFonts] = useState<string[] | null>(systemFonts);
  const active = useEditorState({
    editor,
    selector: ({ editor: e }) =>
      e
        ? {
            bold: e.isActive('bold'),
            italic: e.isActive('italic'),
            underline: e.isActive('underline'),
            strike: e.isActive('strike'),
            bulletList: e.isActive('bulletList'),
            orderedList: e.isActive('orderedList'),
            taskList: e.isActive('taskList'),
            blockquote: e.isActive('blockquote'),
            codeBlock: e.isActive('codeBlock'),
            table: e.isActive('table'),
            level: ([1, 2, 3] as const).find((level) => e.isActive('heading', { level })) ?? 0,
          }
        : null,
  });

  const run = (action: (chain: ReturnType<Editor['chain']>) => ReturnType<Editor['chain']>) => {
    if (!editor) return;
    action(editor.chain().focus()).run();
    setOpen(null);
  };
  const tableRun = (action: (chain: ReturnType<Editor['chain']>) => ReturnType<Editor['chain']>) => {
    if (!editor || !action(editor.chain().focus()).run()) appStore.getState().showToast(CANNOT);
    setOpen(null);
  };
  const toggle = (dropdown: Dropdown) => setOpen((current) => (current === dropdown ? null : dropdown));

  const openFonts = () => {
    toggle('font');
    if (systemFonts !== null) return;
    api.listSystemFonts().then(
      (list) => setFonts((systemFonts = Array.isArray(list) ? list : [])),
      () => setFonts((systemFonts = [])),
    );
  };

  const button = (label: string, content: ReactNode, onClick: () => void, pressed?: boolean) => (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={pressed}
      className={pressed ? 'tool-active' : ''}
      onMouseDown={(event) => event.preventDefault()}
      onClick={onClick}
    >
      {content}
    </button>
  );
  const entry = (label: string, onClick: () => void, style?: React.CSSProperties) => (
    <button type="button" role="menuitem" style={style} onMouseDown={(event) => event.preventDefault()} onClick={onClick}>
      {label}
    </button>
  );
  const swatches = (colors: string[], pick: (color: string | null) => void) => (
    <div className="toolbar-dropdown" role="menu">
      <div className="swatches">
        {colors.map((color) => (
          <button
            key={color}
            type="button"
            className="swatch"
            title={color}
            aria-label={color}
            style={{ background: color }}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => pick(color)}
          />
        ))}
      </div>
      {entry('Clear', () => pick(null))}
    </div>
  );
  const styleName = ['Paragraph', 'Heading 1', 'Heading 2', 'Heading 3'][active?.level ?? 0];

  return (
    <div className="editor-toolbar" role="toolbar" aria-label="Formatting">
      {sourceMode ? (
        <span className="toolbar-label">Markdown source</span>
      ) : (
        <>
          {button('Bold (Ctrl+B)', <b>B</b>, () => run((c) => c.toggleBold()), active?.bold)}
          {button('Italic (Ctrl+I)', <i>I</i>, () => run((c) => c.toggleItalic()), active?.italic)}
          {button('Underline (Ctrl+U)', <u>U</u>, () => run((c) => c.toggleUnderline()), active?.underline)}
          {button('Strikethrough (Ctrl+Shift+S)', <s>S</s>, () => run((c) => c.toggleStrike()), active?.strike)}
          <span className="toolbar-group">
            {button('Highlight', '🖍', () => toggle('highlight'))}
            {open === 'highlight' &&
              swatches(HIGHLIGHTS, (color) => run((c) => (color ? c.setHighlight({ color }) : c.unsetHighlight())))}
          </span>
          <span className="toolbar-group">
            {button('Text color', 'A', () => toggle('color'))}
            {open === 'color' && swatches(TEXT_COLORS, (color) => run((c) => (color ? c.setColor(color) : c.unsetColor())))}
          </span>
          <span className="toolbar-group">
            {button('Font', 'Aa', openFonts)}
            {open === 'font' && (
              <div className="toolbar-dropdown font-list" role="menu">
                {entry('Default', () => run((c) => c.setMark('textStyle', { fontFamily: null }).removeEmptyTextStyle()))}
                {entry('Serif', () => run((c) => c.setMark('textStyle', { fontFamily: 'serif' })), { fontFamily: 'serif' })}
                {entry('Monospace', () => run((c) => c.setMark('textStyle', { fontFamily: 'monospace' })), { fontFamily: 'monospace' })}
                {fonts === null ? (
                  <span className="toolbar-note">Loading system fonts…</span>
                ) : (
                  fonts.map((family) => (
                    <span key={family}>
                      {entry(family, () => run((c) => c.setMark('textStyle', { fontFamily: family })), { fontFamily: `"${family}"` })}
                    </span>
                  ))
                )}
              </div>
            )}
          </span>
          <span className="toolbar-separator" />
          <span className="toolbar-group">
            {button('Paragraph style', styleName, () => toggle('style'))}
            {open === 'style' && (
              <div className="toolbar-dropdown" role="menu">
                {entry('Paragraph', () => run((c) => c.setParagraph()))}
                {([1, 2, 3] as const).map((level) => (
                  <span key={level}>{entry(`Heading ${level}`, () => run((c) => c.setHeading({ level })))}</span>
                ))}
              </div>
            )}
          </span>
          <span className="toolbar-separator" />
          {button('Bullet list', '•', () => run((c) => c.toggleBulletList()), active?.bulletList)}
          {button('Numbered list', '1.', () => run((c) => c.toggleOrderedList()), active?.orderedList)}
          {button('Checklist', '☑', () => run((c) => c.toggleTaskList()), active?.taskList)}
          <span className="toolbar-separator" />
          {button('Quote', '❝', () => run((c) => c.toggleBlockquote()), active?.blockquote)}
          {button('Code block', '{}', () => run((c) => c.toggleCodeBlock()), active?.codeBlock)}
          {button('Horizontal rule', '―', () => run((c) => c.setHorizontalRule()))}
          <span className="toolbar-group">
            {button('Table', '▦', () => toggle('table'), active?.table)}
            {open === 'table' && (
              <div className="toolbar-dropdown" role="menu">
                {active?.table ? (
                  <>
                    {entry('Add row below', () => tableRun((c) => c.addRowAfter()))}
                    {entry('Add column right', () => tableRun((c) => c.addColumnAfter()))}
                    {entry('Delete row', () => tableRun((c) => c.deleteRow()))}
                    {entry('Delete column', () => tableRun((c) => c.deleteColumn()))}
                    {entry('Delete table', () => tableRun((c) => c.deleteTable()))}
                  </>
                ) : (
                  entry('Insert 3×3 table', () => tableRun((c) => c.insertTable({ rows: 3, cols: 3, withHeaderRow: true })))
                )}
              </div>
            )}
          </span>
        </>
      )}
      <span className="toolbar-spacer" />
      {button(sourceMode ? 'Back to rich editing' : 'Edit markdown source', '</>', onToggleSource, sourceMode)}
      {actions}
    </div>
  );
}
