import { useEffect, useRef } from 'react';
import { appStore, useApp } from '../../store';
import { useDialogEscape } from './dialogEscape';

/** The one confirm dialog, shown while the store holds a question. */
export function ConfirmDialog() {
  const request = useApp((state) => state.confirm);
  const cancelRef = useRef<HTMLButtonElement>(null);
  useDialogEscape(request ? appStore.getState().closeConfirm : null);

  useEffect(() => {
    if (request) cancelRef.current?.focus();
  }, [request]);

  if (!request) return null;
  const { closeConfirm } = appStore.getState();
  const confirm = () => {
    closeConfirm();
    void request.onConfirm();
  };

  return (
    <div
      className="backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) closeConfirm();
      }}
    >
      <div
        className="dialog confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-label={request.message}
      >
        <p className="confirm-message">{request.message}</p>
        {request.detail && <p className="confirm-detail">{request.detail}</p>}
        <div className="dialog-buttons">
          <button ref={cancelRef} type="button" onClick={closeConfirm}>
            Cancel
          </button>
          <button type="button" className={request.danger ? 'button-danger' : 'button-primary'} onClick={confirm}>
            {request.confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
