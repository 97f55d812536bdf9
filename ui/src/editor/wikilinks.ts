// Wiki-links while typing: "[[" opens a list of note titles that contain the
// text typed after it; picking one completes the link. Also finds the link
// under a position, for Ctrl+click.
import { Extension, type Editor, type Range } from '@tiptap/core';
import type { EditorState } from '@tiptap/pm/state';
import { PluginKey } from '@tiptap/pm/state';
import Suggestion, { type SuggestionKeyDownProps, type SuggestionProps } from '@tiptap/suggestion';

/** The titles the editor may suggest, as [id, title] pairs in the core's order. */
export type TitleSource = () => ReadonlyArray<readonly [string, string]>;

export const MAX_SUGGESTIONS = 20;

/** The titles containing the query in any letter case, in source order, at most twenty. */
export function wikilinkItems(titles: ReadonlyArray<readonly [string, string]>, query: string): string[] {
  const wanted = query.toLowerCase();
  const items: string[] = [];
  for (const [, title] of titles) {
    if (!title.toLowerCase().includes(wanted)) continue;
    items.push(title);
    if (items.length === MAX_SUGGESTIONS) break;
  }
  return items;
}

/** Replaces the trigger range by the complete link; reuses closing brackets already typed. */
export function pickWikilink(editor: Editor, range: Range, title: string): void {
  const { doc } = editor.state;
  const after = doc.textBetween(range.to, Math.min(range.to + 2, doc.content.size), '\n', '\n');
  const closed = after === ']]';
  const chain = editor.chain().focus().insertContentAt(range, { type: 'text', text: `[[${title}${closed ? '' : ']]'}` });
  if (closed) chain.setTextSelection(range.from + 2 + title.length + 2);
  chain.run();
}

const LINK = /\[\[([^\][\n]+?)(?:\|[^\][\n]*)?\]\]/g;

/** The title of the wiki-link at a document position, or null. */
export function wikilinkAt(state: EditorState, pos: number): string | null {
  const $pos = state.doc.resolve(pos);
  const block = $pos.parent;
  if (!block.isTextblock) return null;
  const text = block.textBetween(0, block.content.size, '\n', '\n');
  const offset = $pos.parentOffset;
  for (const match of text.matchAll(LINK)) {
    const start = match.index ?? 0;
    const end = start + match[0].length;
    if (offset >= start && offset <= end) return match[1].trim();
  }
  return null;
}

/** Whole pixels, halves rounded upward. */
const pixels = (value: number) => Math.floor(value + 0.5);

/** The list of titles under the caret while a "[[" query is being typed. */
class WikilinkPopup {
  private readonly element = document.createElement('ul');
  private items: string[] = [];
  private selected = 0;
  private pick: (title: string) => void = () => {};

  constructor() {
    this.element.className = 'wikilink-popup';
    this.element.setAttribute('role', 'listbox');
    document.body.appendChild(this.element);
  }

  update(props: SuggestionProps<string>): void {
    this.items = props.items;
    if (this.selected >= this.items.length) this.selected = 0;
    this.pick = (title) => props.command(title);
    const caret = props.clientRect?.();
    if (caret) {
      this.element.style.left = `${pixels(caret.left)}px`;
      this.element.style.top = `${pixels(caret.bottom + 4)}px`;
    }
    this.render();
  }

  keyDown(event: KeyboardEvent): boolean {
    if (this.items.length === 0) return false;
    const count = this.items.length;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      this.selected = (this.selected + (event.key === 'ArrowDown' ? 1 : count - 1)) % count;
      this.render();
      return true;
    }
    if (event.key === 'Enter' || event.key === 'Tab') {
      this.pick(this.items[this.selected]);
      return true;
    }
    if (event.key === 'Escape') {
      this.items = [];
      this.render();
      return true;
    }
    return false;
  }

  destroy(): void {
    this.element.remove();
  }

  private render(): void {
    this.element.replaceChildren(
      ...this.items.map((title, index) => {
        const item = document.createElement('li');
        item.className = index === this.selected ? 'wikilink-popup-item selected' : 'wikilink-popup-item';
        item.setAttribute('role', 'option');
        item.setAttribute('aria-selected', String(index === this.selected));
        item.textContent = title;
        item.addEventListener('mousedown', (event) => {
          event.preventDefault();
          this.pick(title);
        });
        return item;
      }),
    );
    this.element.style.display = this.items.length > 0 ? 'block' : 'none';
  }
}

export const wikilinkSuggest = Extension.create<{ titles: TitleSource }>({
  name: 'wikilinkSuggest',
  addOptions() {
    return { titles: () => [] };
  },
  addProseMirrorPlugins() {
    const titles = this.options.titles;
    return [
      Suggestion<string, string>({
        editor: this.editor,
        pluginKey: new PluginKey('wikilinkSuggest'),
        char: '[[',
        allowSpaces: true,
        allowedPrefixes: null,
        // A link that is already closed ends the suggestions.
        allow: ({ state, range }) => !state.doc.textBetween(range.from, range.to, '\n', '\n').slice(2).includes(']]'),
        // Escape puts the list away, but typing on in the same link asks for it again.
        shouldResetDismissed: ({ transaction }) => transaction.docChanged,
        items: ({ query }) => wikilinkItems(titles(), query),
        command: ({ editor, range, props: title }) => pickWikilink(editor, range, title),
        render: () => {
          let popup: WikilinkPopup | null = null;
          return {
            onStart: (props) => {
              popup = new WikilinkPopup();
              popup.update(props);
            },
            onUpdate: (props) => popup?.update(props),
            onKeyDown: ({ event }: SuggestionKeyDownProps) => popup?.keyDown(event) ?? false,
            onExit: () => {
              popup?.destroy();
              popup = null;
            },
          };
        },
      }),
    ];
  },
});
