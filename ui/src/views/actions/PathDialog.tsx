import { useEffect, useRef, useState } from 'react';
import { currentPathRequest, onPathRequest, type PathRequest } from '../../api/pathRequest';
import { useDialogEscape } from '../main/dialogEscape';

/** The in-page file dialog: a path field prefilled with the suggested path. */
export function PathDialog() {
  const [request, setRequest] = useState<PathRequest | null>(currentPathRequest);
  useEffect(() => onPathRequest(setRequest), []);
  if (!request) return null;
  return <PathForm key={request.defaultPath + request.title} request={request} />;
}

function PathForm({ request }: { request: PathRequest }) {
  const [path, setPath] = useState(request.defaultPath);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.select(), []);
  useDialogEscape(() => request.answer(null));
  const save = () => {
    if (path.trim() !== '') request.answer(path.trim());
  };
  return (
    <div
      className="backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) request.answer(null);
      }}
    >
      <form
        className="dialog path-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={request.title}
        onSubmit={(event) => {
          event.preventDefault();
          save();
        }}
      >
        <p className="confirm-message">{request.title}</p>
        <input
          ref={field}
          className="path-field"
          aria-label="File path"
          spellCheck={false}
          value={path}
          onChange={(event) => setPath(event.target.value)}
        />
        <div className="dialog-buttons">
          <button type="button" onClick={() => request.answer(null)}>
            Cancel
          </button>
          <button type="submit" className="button-primary">
            {request.confirm}
          </button>
        </div>
      </form>
    </div>
  );
}
