/** The product mark: a dot with three widening arcs, drawn in the current text colour. */
export function LogoMark({ size = 20 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 52 52" aria-hidden="true" className="logo-mark">
      <circle cx="10" cy="26" r="5.5" fill="currentColor" />
      <g fill="none" stroke="currentColor" strokeWidth="3.5" strokeLinecap="round">
        <path d="M19.19 16.81 A13 13 0 0 1 19.19 35.19" />
        <path d="M25.91 10.09 A22.5 22.5 0 0 1 25.91 41.91" opacity="0.55" />
        <path d="M32.63 3.37 A32 32 0 0 1 32.63 48.63" opacity="0.28" />
      </g>
    </svg>
  );
}
