// The screenshots that software centres show (the <screenshots> of
// src/shell/data/org.shepherdfolio.desktop.metainfo.xml): the real window at
// its default size over a small ledger, on the Giving tab and on the Reports
// tab. They are saved in the screenshot folder as giving.png and reports.png;
// tools/update_screenshots.sh copies them into src/shell/data/screenshots/.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { REPO } from './harness.mjs';
import { openPanel, setUp, tableRows, waitIdle, withPage } from './ui-support.mjs';

const METAINFO = join(REPO, 'src', 'shell', 'data', 'org.shepherdfolio.desktop.metainfo.xml');

// The size the metainfo gives for the screenshot named `file`.
function declaredSize(file) {
  const xml = readFileSync(METAINFO, 'utf8');
  const m = xml.match(new RegExp(`<image [^>]*width="(\\d+)" height="(\\d+)">[^<]*/${file}</image>`));
  assert.ok(m, `the metainfo has no screenshot ${file}`);
  return { width: Number(m[1]), height: Number(m[2]) };
}

// Waits until the page is idle and painted, then saves the window.
async function screenshot(app, name) {
  await waitIdle(app);
  await app.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
  const png = readFileSync(await app.screenshot(name));
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  const size = { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
  assert.deepEqual(size, declaredSize(`${name}.png`), `${name}.png`);
}

// A month of a small congregation's giving, dated back from today.
async function seed(app) {
  const day = (back) => new Date(Date.now() - back * 86400000).toISOString().slice(0, 10);
  const building = await app.invoke('create_fund', { name: 'Building Fund' });
  const people = [];
  for (const [first, last, home] of [['Ruth', 'Adeyemi', 'Adeyemi family'], ['Samuel', 'Adeyemi', 'Adeyemi family'],
    ['Mary', 'Lindqvist', null], ['James', 'Carter', 'Carter family'], ['Grace', 'Kim', null]]) {
    people.push(await app.invoke('create_member', { firstName: first, lastName: last }));
    if (home) {
      let h = (await app.invoke('list_households', {})).find((x) => x.name === home);
      if (!h) h = await app.invoke('create_household', { name: home });
      const m = people.at(-1);
      await app.invoke('update_member', { id: m.id, firstName: first, lastName: last, householdId: h.id,
        email: null, phone: null, active: true });
    }
  }
  const gifts = [
    [0, 'fund_tithe', 25000, 27, 'CHECK'], [2, 'fund_tithe', 12000, 27, 'CASH'], [3, 'fund_offering', 4000, 27, 'CASH'],
    [0, building.id, 50000, 20, 'CHECK'], [4, 'fund_tithe', 18500, 20, 'CARD'], [1, 'fund_missions', 6000, 20, 'CASH'],
    [2, 'fund_tithe', 12000, 13, 'CASH'], [3, building.id, 10000, 13, 'CHECK'], [4, 'fund_offering', 2500, 6, 'CASH'],
    [0, 'fund_tithe', 25000, 6, 'CHECK'],
  ];
  for (const [who, fundId, amountCents, back, method] of gifts) {
    await app.invoke('record_contribution', { memberId: people[who].id, fundId, amountCents, giftDate: day(back),
      method, memo: null, pledgeId: null });
  }
  await app.invoke('create_pledge', { memberId: people[0].id, fundId: building.id, label: 'New roof',
    targetCents: 200000, startDate: day(30), endDate: null });
  return gifts.length;
}

test('the screenshots of the metainfo: the Giving and Reports tabs over a small ledger', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const gifts = await seed(app);

    await openPanel(app, 'giving');
    assert.equal((await tableRows(app, '#history-table')).length, gifts, 'every gift in the History');
    // The History with the end of the form above it.
    const top = await app.execute(`const h = [...document.querySelectorAll('#panel h2')].find((e) => e.textContent === 'History');
      window.scrollTo(0, h.getBoundingClientRect().top + window.scrollY - 260);
      return Math.round(h.getBoundingClientRect().top);`);
    assert.ok(top > 200 && top < 320, `the History's heading at ${top}`);
    await screenshot(app, 'giving');

    await openPanel(app, 'reports');
    await app.waitUntil(`return [...document.querySelectorAll('#panel .card h2')]
      .some((h) => h.textContent.startsWith('Contribution statement — '));`);
    await screenshot(app, 'reports');
  });
});
