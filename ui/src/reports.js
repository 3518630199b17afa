// The Reports panel: this year's totals per fund, the giving statement of the
// first member, and the newest audit entries. It has no controls.

import * as api from './api.js';
import { h, card, cut, table } from './dom.js';
import { auditTime, localYear, moneyText, shortId, yearRange } from './format.js';

// The summary, the first member's statement (when there is a member) and
// the audit entries, fetched together; any failing leaves the panel undrawn
// (the first failure in this order is shown).
async function load() {
  const year = localYear();
  const { fromDate, toDate } = yearRange(year);
  const members = await api.listMembers();
  const first = Array.isArray(members) ? members[0] : undefined;
  const results = await Promise.allSettled([
    api.financialSummary(fromDate, toDate),
    first ? api.memberStatement(first.id, year) : Promise.resolve(null),
    api.listContributionAudit(30),
  ]);
  const failed = results.find((r) => r.status === 'rejected');
  if (failed) throw failed.reason;
  const [summary, statement, audit] = results.map((r) => r.value);
  return { year, summary, statement, audit: Array.isArray(audit) ? audit : [] };
}

// data: year, summary, statement (null without members), audit.
export function renderReports({ year, summary, statement, audit }) {
  const summaryCard = card(year + ' summary',
    h('p', null, 'Grand total: ', h('strong', null, moneyText(summary.grand_total_cents))),
    h('ul', null, (summary.fund_totals ?? []).map((f) => h('li', null, f.fund_name + ': ' + moneyText(f.total_cents)))));

  const statementPart = statement
    ? card('Contribution statement — ' + statement.member_name,
        h('p', null, 'Year total: ', h('strong', null, moneyText(statement.total_cents))),
        table(['Date', 'Fund', 'Amount', 'Status'],
          (statement.lines ?? []).map((l) => [l.gift_date, cut(l.fund_name), moneyText(l.amount_cents), l.status]),
          { numeric: [2] }))
    : h('p', { class: 'muted' }, 'Add members and gifts to generate contribution statements.');

  const auditCard = card('Audit trail (recent)',
    table(['When', 'Action', 'Contribution', 'By'],
      audit.map((a) => [auditTime(a.created_at), a.action, shortId(a.contribution_id), cut(a.actor)])));

  return [summaryCard, statementPart, auditCard];
}

export const reportsPanel = { load, render: renderReports };
