// Whether the page is idle: no command in flight and no drawing pending.
// The document element carries data-idle="true" while it is and "false"
// while something runs; a dialog waiting for the user's answer counts as
// idle. The window tests wait for it instead of sleeping.
//
// Work is counted by `tracked`. The page is reported idle again only one
// task after the count has reached zero, so a step that continues in a
// promise callback (a command's reply, then the redraw it starts) is not
// seen as idle in between.
//
// The moment the page last became idle is also kept as the User Timing mark
// "idle" (performance.getEntriesByName('idle')), so that a benchmark can tell
// when a step ended without depending on how often it looks.

let pending = 0;

function show(idle) {
  const root = globalThis.document?.documentElement;
  if (root) root.dataset.idle = idle ? 'true' : 'false';
}

function begin() {
  pending += 1;
  show(false);
}

function end() {
  pending -= 1;
  if (pending === 0) {
    setTimeout(() => {
      if (pending !== 0) return;
      show(true);
      performance.clearMarks('idle');
      performance.mark('idle');
    }, 0);
  }
}

// Runs `work` (a function returning a promise or a value) counted as
// pending work; resolves or rejects as `work` does.
export async function tracked(work) {
  begin();
  try {
    return await work();
  } finally {
    end();
  }
}

// True when nothing counted is running (for tests of the page's own code).
export function idle() {
  return pending === 0;
}
