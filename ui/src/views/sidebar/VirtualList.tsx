import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useRef, type ReactNode } from 'react';

interface Props<T> {
  items: readonly T[];
  rowHeight: number;
  label: string;
  render: (item: T, index: number) => ReactNode;
  /** The row to keep in view (the keyboard cursor). */
  scrollTo?: number;
  role?: string;
}

/** A list that renders only the rows in view, so 100,000 notes cost what a screenful does. */
export function VirtualList<T>({ items, rowHeight, label, render, scrollTo, role = 'list' }: Props<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  // Rows are keyed by position and the virtualizer's functions never change:
  // it recomputes every row's place when they or the count do, so a changed list
  // of the same length (a saved note moving up) costs only the rows in view.
  const estimateSize = useCallback(() => rowHeight, [rowHeight]);
  const getScrollElement = useCallback(() => scroller.current, []);
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement,
    estimateSize,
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
