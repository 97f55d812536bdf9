// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../../store';
import { initialFields } from '../../store/appStore';
import { ConfirmDialog } from './ConfirmDialog';
import { TabBar } from './TabBar';
import { Toast } from './Toast';

const HOSTILE = '<img src=x onerror=alert(1)>';

beforeEach(() => appStore.setState(initialFields()));
afterEach(cleanup);

describe('confirm dialog', () => {
  it('focuses Cancel, and confirming closes the dialog before the action runs', () => {
    const seen: unknown[] = [];
    const onConfirm = vi.fn(() => {
      seen.push(appStore.getState().confirm);
    });
    appStore.getState().askConfirm({ message: 'Empty the Trash?', confirmLabel: 'Empty Trash', danger: true, onConfirm });
    render(<ConfirmDialog />);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Empty Trash' }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(seen).toEqual([null]);
  });

  it('Escape closes it without acting', () => {
    const onConfirm = vi.fn();
    appStore.getState().askConfirm({ message: 'Move?', confirmLabel: 'Move to Trash', onConfirm });
    render(<ConfirmDialog />);
    fireEvent.keyDown(screen.getByRole('button', { name: 'Cancel' }), { key: 'Escape' });
    expect(appStore.getState().confirm).toBeNull();
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it('shows a message holding markup as text', () => {
    appStore.getState().askConfirm({ message: `Move “${HOSTILE}” to Trash?`, confirmLabel: 'Move to Trash', onConfirm: () => {} });
    const { container } = render(<ConfirmDialog />);
    expect(screen.getByText(`Move “${HOSTILE}” to Trash?`)).toBeTruthy();
    expect(container.querySelector('img')).toBeNull();
  });
});

describe('toast', () => {
  it('shows a failure text unchanged, as text', () => {
    appStore.getState().showToast(`Save failed: ${HOSTILE}`);
    const { container } = render(<Toast />);
    expect(screen.getByRole('status').textContent).toBe(`Save failed: ${HOSTILE}`);
    expect(container.querySelector('img')).toBeNull();
  });
});

describe('tab bar', () => {
  function withTabs() {
    const renameNote = vi.fn(async () => {});
    appStore.setState({
      tabs: [
        { id: 'a', title: 'Plans', dirty: true },
        { id: 'b', title: HOSTILE, dirty: false },
      ],
      activeTabId: 'a',
      renameNote,
    });
    return renameNote;
  }

  it('marks unsaved tabs and shows titles as text', () => {
    withTabs();
    const { container } = render(<TabBar />);
    expect(screen.getAllByRole('tab').map((tab) => tab.getAttribute('aria-label'))).toEqual(['• Plans', HOSTILE]);
    expect(container.querySelector('img')).toBeNull();
  });

  it.each([
    ['a new title renames', 'Plans 2026', ['a', 'Plans 2026']],
    ['the same title sends nothing', 'Plans', null],
    ['an emptied title sends nothing', '   ', null],
  ])('%s', (_case, typed, call) => {
    const renameNote = withTabs();
    render(<TabBar />);
    fireEvent.doubleClick(screen.getByRole('tab', { name: '• Plans' }));
    const field = screen.getByPlaceholderText('Note title');
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.blur(field);
    if (call) {
      expect(renameNote).toHaveBeenCalledTimes(1);
      expect(renameNote).toHaveBeenCalledWith(...call);
    }
    else expect(renameNote).not.toHaveBeenCalled();
  });

  it('the close button closes a tab without activating it', () => {
    withTabs();
    render(<TabBar />);
    fireEvent.click(screen.getByRole('button', { name: `Close ${HOSTILE}` }));
    expect(appStore.getState().tabs.map((tab) => tab.id)).toEqual(['a']);
    expect(appStore.getState().activeTabId).toBe('a');
  });
});
