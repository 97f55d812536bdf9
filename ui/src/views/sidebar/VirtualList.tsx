import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useRef, type ReactNode } from 'react';

interface Props<T> {
  items: readonly T[];
  rowHeight: number;
  label: string;
  render: (item: T, index: number) => ReactNode;
  /**
   * A key per row. Without one rows are keyed by position: a list of the same
   * length that changed (a saved note moving up) then costs only the rows in view.
   */
  itemKey?: (item: T, index: number) => string;
  /** The row to keep in view (the keyboard cursor). */
  scrollTo?: number;
  role?: string;
}

/** A list that renders only the rows in view, so 100,000 notes cost what a screenful does. */
export function VirtualList<T>({ items, rowHeight, label, render, itemKey, scrollTo, role = 'list' }: Props<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  // The virtualizer recomputes every row's place whenever these functions
  // change, so they change only with the items (never for rows keyed by position).
  const keyRef = useRef(itemKey);
  keyRef.current = itemKey;
  const keyedItems = itemKey ? items : null;
  const getItemKey = useCallback(
    (index: number) => (keyedItems ? keyRef.current!(keyedItems[index], index) : index),
    [keyedItems],
  );
  const estimateSize = useCallback(() => rowHeight, [rowHeight]);
  const getScrollElement = useCallback(() => scroller.current, []);
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement,
    estimateSize,
    getItemKey,
    overscan: 8,
    initialRect: { width: 256, height: 600 },
  });

  useEffect(() => {
    if (scrollTo !== undefined && scrollTo < items.length) virtualizer.scrollToIndex(scrollTo, { align: 'auto' });
  }, [scrollTo, items.length, virtualizer]);

  return (
    <div ref={scroller} className="virtual-scroller" role={role} aria-label={label}>
      <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
        {virtualizer.getVirtualItems().map((row) => (
          <div
            key={row.key}
            className="virtual-row"
            style={{ position: 'absolute', top: 0, left: 0, right: 0, height: row.size, transform: `translateY(${row.start}px)` }}
          >
            {render(items[row.index], row.index)}
          </div>
        ))}
      </div>
    </div>
  );
}
