import { METER_BARS, litBars } from './format';

/** Twelve bars that light up with the microphone level. */
export function LevelMeter({ level }: { level: number }) {
  const lit = litBars(level);
  return (
    <div className="level-meter" role="meter" aria-label="microphone level" aria-valuemin={0} aria-valuemax={1} aria-valuenow={level}>
      {Array.from({ length: METER_BARS }, (_, i) => (
        <span
          key={i}
          className={i < lit ? 'level-bar lit' : 'level-bar'}
          style={{ height: `${25 + (i / METER_BARS) * 75}%` }}
        />
      ))}
    </div>
  );
}
