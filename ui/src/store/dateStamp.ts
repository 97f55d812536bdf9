// The date stamp a new note starts with, e.g. "*Friday, July 4, 2025 · 9:05 AM*".
// Built by hand: locale formatters may put a narrow no-break space before
// "AM"/"PM", which the editor would then not recognise as the note's header.

const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
];

export function dateStampLine(when: Date): string {
  const date = `${WEEKDAYS[when.getDay()]}, ${MONTHS[when.getMonth()]} ${when.getDate()}, ${when.getFullYear()}`;
  const hours = when.getHours();
  const hour12 = hours % 12 === 0 ? 12 : hours % 12;
  const minutes = String(when.getMinutes()).padStart(2, '0');
  const time = `${hour12}:${minutes} ${hours < 12 ? 'AM' : 'PM'}`;
  return `*${date} · ${time}*`;
}

/** The whole content of a new note: the stamp, a blank line, a rule and a blank line. */
export function newNoteContent(when: Date): string {
  return `${dateStampLine(when)}\n\n---\n\n`;
}
