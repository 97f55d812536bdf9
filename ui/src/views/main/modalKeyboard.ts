// While a modal dialog covers the window it owns the keyboard. Tab and Shift+Tab
// cycle through its controls, and a key pressed while the focus was left behind
// it (on the editor, the sidebar or the bare page) brings the focus into the
// dialog instead of acting behind it. The window's own shortcuts ask
// `modalOpen` and stay still meanwhile. Escape always passes, on to the dialog
// on top (dialogEscape.ts).

const MODAL = '[aria-modal="true"]';
const FOCUSABLE =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The modal dialog on top: the last one in the document, as later dialogs paint over earlier ones. */
export function topModal(doc: Document = document): HTMLElement | null {
  const modals = doc.querySelectorAll<HTMLElement>(MODAL);
  return modals.length > 0 ? modals[modals.length - 1] : null;
}

export function modalOpen(doc: Document = document): boolean {
  return topModal(doc) !== null;
}

function focusableIn(modal: HTMLElement): HTMLElement[] {
  return Array.from(modal.querySelectorAll<HTMLElement>(FOCUSABLE));
}

/** Moves the focus onto the dialog's first control, or the dialog itself when it has none. */
function focusInto(modal: HTMLElement) {
  const [first] = focusableIn(modal);
  (first ?? modal).focus();
}

function cycleFocus(modal: HTMLElement, event: KeyboardEvent) {
  const focusable = focusableIn(modal);
  if (focusable.length === 0) {
    event.preventDefault();
    return;
  }
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  const active = modal.ownerDocument.activeElement;
  if (!modal.contains(active)) {
    event.preventDefault();
    first.focus();
  } else if (event.shiftKey && (active === first || active === modal)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

function holdKeyInModal(event: KeyboardEvent) {
  const modal = topModal();
  if (!modal) return;
  if (event.key === 'Tab') {
    cycleFocus(modal, event);
    return;
  }
  const inside = event.target instanceof Node && modal.contains(event.target);
  if (inside || event.key === 'Escape') return;
  event.preventDefault();
  event.stopPropagation();
  focusInto(modal);
}

/**
 * Installs the keyboard hold of modal dialogs on a window, in the capture phase so
 * that nothing behind a dialog sees a key first; returns the removal.
 */
export function installModalKeyboard(target: Window = window): () => void {
  target.addEventListener('keydown', holdKeyInModal, true);
  return () => target.removeEventListener('keydown', holdKeyInModal, true);
}
