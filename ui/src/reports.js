// The Reports panel: this year's totals per fund, the giving statement of the
// first member, and the newest audit entries. It has no controls.

import * as api from './api.js';
import { state } from './app.js';
import { h, card, replaceContent, table } from './dom.js';
import { auditTime, localYear, moneyText, shortId, yearRange } from './format.js';

export async function drawReports(panel, ctx) {
  const year = localYear();
  const { fromDate, toDate } = yearRange(year);
  const summary = await api.financialSummary(fromDate, toDate);
  if (!ctx.current()) return;
  const first = state.members[0];
  let statement = null;
  if (first) {
    statement = await api.memberStatement(first.id, year);
    if (!ctx.current()) return;
  }
  const audit = await api.listContributionAudit(30);
  if (!ctx.current()) return;

  const summaryCard = card(year + ' summary',
    h('p', null, 'Grand total: ', h('strong', null, moneyText(summary.grand_total_cents))),
    h('ul', null, (summary.fund_totals ?? []).map((f) => h('li', null, f.fund_name + ': ' + moneyText(f.total_cents)))));

  const statementPart = statement
    ? card('Contribution statement — ' + statement.member_name,
        h('p', null, 'Year total: ', h('strong', null, moneyText(statement.total_cents))),
        table(['Date', 'Fund', 'Amount', 'Status'],
          (statement.lines ?? []).map((l) => [l.gift_date, l.fund_name, moneyText(l.amount_cents), l.status])))
    : h('p', { class: 'muted' }, 'Add members and gifts to generate contribution statements.');

  const auditCard = card('Audit trail (recent)',
    table(['When', 'Action', 'Contribution', 'By'],
      (Array.isArray(audit) ? audit : []).map((a) => [auditTime(a.created_at), a.action, shortId(a.contribution_id), a.actor])));

  replaceContent(panel, summaryCard, statementPart, auditCard);
}
