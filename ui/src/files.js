// Files in and out of the page. The page never names a file nor holds its
// content for the backups and imports: it asks the desktop shell to show its
// file dialog, and gets back an opaque token for the file the user chose
// (and the file's name to show), which the file commands take.

import { invoke } from './api.js';

// Asks the shell for a file: mode 'save' (an export; `suggestedName` is
// offered) or 'open'. Resolves { token, name }, or null when cancelled.
export function chooseFile(mode, { suggestedName = null, title = null } = {}) {
  return invoke('choose_file', { mode, suggestedName, title });
}
