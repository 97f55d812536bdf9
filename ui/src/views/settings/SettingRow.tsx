import type { ReactNode } from 'react';

/** One row of a settings section: label and help on the left, the control on the right. */
export function SettingRow({ label, help, children }: { label: string; help?: ReactNode; children: ReactNode }) {
  return (
    <div className="setting-row">
      <div className="setting-text">
        <div className="setting-label">{label}</div>
        {help !== undefined && <div className="setting-help">{help}</div>}
      </div>
      <div className="setting-control">{children}</div>
    </div>
  );
}

/** A choice whose options carry any JSON value; the stored value picks the shown option. */
export function ValueSelect<T>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: Array<[string, T]>;
  onChange: (value: T) => void;
}) {
  const index = Math.max(0, options.findIndex(([, candidate]) => candidate === value));
  return (
    <select aria-label={label} value={index} onChange={(event) => onChange(options[Number(event.target.value)][1])}>
      {options.map(([text], i) => (
        <option key={i} value={i}>
          {text}
        </option>
      ))}
    </select>
  );
}
