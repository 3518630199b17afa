// Files in and out of the page: a text saved through the window's download
// and the text of a file the user chose.

import { tracked } from './idle.js';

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
