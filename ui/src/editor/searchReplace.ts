// Plain-text find and replace inside the open note. Matches are searched text
// node by text node (a match never spans a formatting change) and never overlap.
// A query change searches the whole document once; an edit re-searches only the
// text blocks it touched and maps the other matches through it, so typing in a
// long note with the bar open stays cheap.
import { Extension } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

export interface MatchRange {
  from: number;
  to: number;
}

export interface SearchState {
  query: string;
  caseSensitive: boolean;
  results: MatchRange[];
  current: number;
  decorations: DecorationSet;
}

interface SearchMeta {
  query?: string;
  caseSensitive?: boolean;
  current?: number;
}

export const searchKey = new PluginKey<SearchState>('searchReplace');

function matchesInText(text: string, query: string, caseSensitive: boolean, base: number, into: MatchRange[]): void {
  const haystack = caseSensitive ? text : text.toLowerCase();
  const needle = caseSensitive ? query : query.toLowerCase();
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) {
    into.push({ from: base + at, to: base + at + needle.length });
  }
}

/** Every match inside a node's text children, in document order; `offset` is the node's content start. */
function matchesIn(node: PmNode, offset: number, query: string, caseSensitive: boolean): MatchRange[] {
  const found: MatchRange[] = [];
  if (query === '') return found;
  node.descendants((child, pos) => {
    if (child.isText) matchesInText(child.text ?? '', query, caseSensitive, offset + pos, found);
  });
  return found;
}

export function findMatches(doc: PmNode, query: string, caseSensitive: boolean): MatchRange[] {
  return matchesIn(doc, 0, query, caseSensitive);
}

/** The text blocks of the new document that an edit touched, as [from, to) ranges of their content. */
function touchedBlocks(tr: Transaction): MatchRange[] {
  const blocks: MatchRange[] = [];
  const doc = tr.doc;
  tr.mapping.maps.forEach((map, index) => {
    const later = tr.mapping.slice(index + 1);
    map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      const from = Math.max(0, Math.min(later.map(newStart, -1), doc.content.size));
      const to = Math.max(from, Math.min(later.map(newEnd, 1), doc.content.size));
      doc.nodesBetween(from, to, (node, pos) => {
        if (!node.isTextblock) return true;
        blocks.push({ from: pos + 1, to: pos + 1 + node.content.size });
        return false;
      });
    });
  });
  return blocks;
}

/** Results after an edit: mapped outside the touched blocks, searched again inside them. */
function resultsAfterEdit(old: SearchState, tr: Transaction): MatchRange[] {
  const blocks = touchedBlocks(tr);
  const inside = (range: MatchRange) => blocks.some((block) => range.from >= block.from && range.to <= block.to);
  const kept: MatchRange[] = [];
  for (const range of old.results) {
    const from = tr.mapping.map(range.from, 1);
    const to = tr.mapping.map(range.to, -1);
    if (to - from !== range.to - range.from) continue;
    const mapped = { from, to };
    if (!inside(mapped)) kept.push(mapped);
  }
  const seen = new Set<number>();
  for (const block of blocks) {
    if (seen.has(block.from)) continue;
    seen.add(block.from);
    const node = tr.doc.resolve(block.from).parent;
    kept.push(...matchesIn(node, block.from, old.query, old.caseSensitive));
  }
  return kept.sort((a, b) => a.from - b.from);
}

function decorationsFor(doc: PmNode, results: MatchRange[], current: number): DecorationSet {
  if (results.length === 0) return DecorationSet.empty;
  return DecorationSet.create(
    doc,
    results.map((range, index) =>
      Decoration.inline(range.from, range.to, {
        class: index === current ? 'search-match search-match-current' : 'search-match',
      }),
    ),
  );
}

const EMPTY: SearchState = { query: '', caseSensitive: false, results: [], current: -1, decorations: DecorationSet.empty };

function nextState(old: SearchState, tr: Transaction): SearchState {
  const meta = tr.getMeta(searchKey) as SearchMeta | undefined;
  if (!meta && !tr.docChanged) return old;
  const query = meta?.query ?? old.query;
  const caseSensitive = meta?.caseSensitive ?? old.caseSensitive;
  const searchChanged = query !== old.query || caseSensitive !== old.caseSensitive;
  const results = searchChanged
    ? findMatches(tr.doc, query, caseSensitive)
    : tr.docChanged && query !== ''
      ? resultsAfterEdit(old, tr)
      : old.results;
  let current = query !== old.query ? -1 : (meta?.current ?? old.current);
  if (current >= results.length) current = results.length > 0 ? 0 : -1;
  return { query, caseSensitive, results, current, decorations: decorationsFor(tr.doc, results, current) };
}

export function searchStateOf(state: EditorState): SearchState {
  return searchKey.getState(state) ?? EMPTY;
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    searchReplace: {
      setSearch: (query: string, caseSensitive: boolean) => ReturnType;
      clearSearch: () => ReturnType;
      findNext: (backwards?: boolean) => ReturnType;
      replaceCurrent: (text: string) => ReturnType;
      replaceAllMatches: (text: string) => ReturnType;
    };
  }
}

export const searchReplace = Extension.create({
  name: 'searchReplace',

  addCommands() {
    return {
      setSearch:
        (query, caseSensitive) =>
        ({ tr, dispatch }) => {
          dispatch?.(tr.setMeta(searchKey, { query, caseSensitive }));
          return true;
        },
      clearSearch:
        () =>
        ({ tr, dispatch }) => {
          dispatch?.(tr.setMeta(searchKey, { query: '', caseSensitive: false }));
          return true;
        },
      findNext:
        (backwards = false) =>
        ({ state, tr, dispatch }) => {
          const { results, current } = searchStateOf(state);
          const count = results.length;
          if (count === 0) return false;
          const next = current === -1 ? (backwards ? count - 1 : 0) : (current + (backwards ? -1 : 1) + count) % count;
          const range = results[next];
          dispatch?.(
            tr
              .setMeta(searchKey, { current: next })
              .setSelection(TextSelection.create(tr.doc, range.from, range.to))
              .scrollIntoView(),
          );
          return true;
        },
      replaceCurrent:
        (text) =>
        ({ state, tr, dispatch }) => {
          const { results, current } = searchStateOf(state);
          if (results.length === 0) return false;
          const index = current === -1 ? 0 : current;
          const range = results[index];
          if (dispatch) {
            tr.insertText(text, range.from, range.to);
            tr.setSelection(TextSelection.create(tr.doc, range.from + text.length));
            dispatch(tr.setMeta(searchKey, { current: index }).scrollIntoView());
          }
          return true;
        },
      replaceAllMatches:
        (text) =>
        ({ state, tr, dispatch }) => {
          const { results } = searchStateOf(state);
          if (results.length === 0) return false;
          if (dispatch) {
            for (let i = results.length - 1; i >= 0; i--) tr.insertText(text, results[i].from, results[i].to);
            dispatch(tr);
          }
          return true;
        },
    };
  },

  addProseMirrorPlugins() {
    return [
      new Plugin<SearchState>({
        key: searchKey,
        state: {
          init: () => EMPTY,
          apply: (tr, old) => nextState(old, tr),
        },
        props: {
          decorations: (state) => searchKey.getState(state)?.decorations,
        },
      }),
    ];
  },
});
