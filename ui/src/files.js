// Files in and out of the page. The page never names a file nor holds its
// content for the backups and imports: it asks the desktop shell to show its
// file dialog, and gets back an opaque token for the file the user chose
// (and the file's name to show), which the file commands take.
//
// Small texts the page makes itself (a report's CSV) may still be offered as
// a download (saveTextFile).

import { invoke } from './api.js';
import { tracked } from './idle.js';

// Asks the shell for a file: mode 'save' (an export; `suggestedName` is
// offered) or 'open'. Resolves { token, name }, or null when cancelled.
export function chooseFile(mode, { suggestedName = null, title = null } = {}) {
  return invoke('choose_file', { mode, suggestedName, title });
}

// Offers `text` as a download named `name` (type application/json).
export function saveTextFile(name, text) {
  const blob = new Blob([text], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download reads the object after the click returns; give it time
  // before the URL is released.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

// The first file chosen in a file input, or null when none is.
export function chosenFile(input) {
  const files = input.files;
  return files && files.length > 0 ? files[0] : null;
}

// The whole content of a file as text (pending work of the page until read).
export function readText(file) {
  return tracked(() => file.text());
}
