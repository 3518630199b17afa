// Reports leaving the window: printed through the desktop shell (the
// platform's print dialog; a PDF file when the window is driven by tests)
// and CSV files saved through the window's download (the save dialog).
//
// What is printed is chosen by the document element's data-print:
// 'report' prints the Reports panel without its controls, 'statements' the
// prepared year-end statements alone, one donor per page (style.css).

import { tracked } from './idle.js';

export const PRINT_UNAVAILABLE = 'Printing is not available in this window.';

// Asks the shell to print the page as it is now, with `what` as data-print.
// Resolves with { printed, file? } once printing has finished (printed false
// when the dialog was cancelled); rejects with the shell's message.
export function printPage(what) {
  return tracked(async () => {
    const handler = globalThis.window?.webkit?.messageHandlers?.print;
    if (!handler || typeof handler.postMessage !== 'function') throw new Error(PRINT_UNAVAILABLE);
    const root = document.documentElement;
    root.dataset.print = what;
    try {
      const reply = await handler.postMessage({ what });
      return typeof reply === 'string' ? JSON.parse(reply) : (reply ?? { printed: false });
    } finally {
      delete root.dataset.print;
    }
  });
}

// Offers `text` as a CSV file named `name` (UTF-8, type text/csv).
export function saveCsvFile(name, text) {
  const blob = new Blob([text], { type: 'text/csv' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download reads the object after the click returns.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
