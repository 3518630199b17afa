// Start-up of the page: register the screens and panels, then draw the page
// from the native side's state, or explain that the desktop backend is not
// there.

import { refresh, registerPanel, registerScreen } from './app.js';
import { h, replaceContent } from './dom.js';
import { errorText } from './format.js';
import { drawMain, drawSetup, watchSession } from './screens.js';
import { settingsPanel } from './settings.js';
import { givingPanel } from './giving.js';
import { peoplePanel } from './people.js';
import { pledgesPanel } from './pledges.js';
import { fundsPanel } from './funds.js';
import { reportsPanel } from './reports.js';
import { backupPanel } from './backup.js';
import { tracked } from './idle.js';
import { awaitClosing, watchAutoBackups } from './auto_backup.js';

registerScreen('setup', drawSetup);
registerScreen('main', drawMain);
registerPanel('giving', givingPanel);
registerPanel('people', peoplePanel);
registerPanel('pledges', pledgesPanel);
registerPanel('funds', fundsPanel);
registerPanel('reports', reportsPanel);
registerPanel('backup', backupPanel);
registerPanel('settings', settingsPanel);
watchSession();

async function start() {
  const app = document.getElementById('app');
  if (!app) throw new Error('Missing #app');
  try {
    await refresh('giving', { early: true });
  } catch (error) {
    replaceContent(app, h('p', { class: 'banner warn', role: 'alert' },
      'Desktop backend unavailable. Open this page inside the ShepherdFolio Desktop application, '
      + 'not in a plain web browser: ' + errorText(error)));
  }
}

tracked(start);
// Neither is pending work of the page: they wait for the native side.
watchAutoBackups(1500);
awaitClosing();
