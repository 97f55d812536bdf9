/** The dictation window's view. For now only its transparent frame and the pill shape. */
export function DictationPill() {
  return <div className="dictation-pill" role="status" aria-label="Dictation" />;
}
