#include "commands/pledge_page.h"

#include "db/schema.h"
#include "commands/columns.h"
#include "commands/paging.h"
#include "commands/history.h"
#include "db/fold.h"
#include "lib/dates.h"
#include "lib/text.h"

namespace commands {

namespace {

// A pledge's posted total, kept by the ledger's triggers (see db/schema.h).
constexpr const char* kPaid = SF_PLEDGE_PAID_SQL;

}  // namespace

void write_json(JsonWriter& w, const PledgePage& p) {
  w.begin_object();
  w.key("rows");
  w.begin_array();
  for (const PledgeRow& r : p.rows) {
    w.begin_object();
    w.field("pledge_id", r.pledge_id);
    w.field("member_id", r.member_id);
    w.field("member_name", r.member_name);
    w.field("label", r.label);
    w.field("target_cents", r.target_cents);
    w.field("paid_cents", r.paid_cents);
    w.field("outstanding_cents", r.outstanding_cents);
    w.field("fund_id", r.fund_id);
    w.field("fund_name", r.fund_name);
    w.field("start_date", r.start_date);
    w.field("end_date", r.end_date);
    w.end_object();
  }
  w.end_array();
  w.field("next", p.next);
  w.end_object();
}

std::string pledge_page_sql(bool after) {
  // CROSS JOIN keeps the pledges' index as the outer loop, so rows come in
  // page order and the scan stops at the limit. The CASE reads a pledge's
  // stored total only for the pledges that pass the cheap filters first.
  std::string sql = "SELECT p.id, p.member_id, m.first_name || ' ' || m.last_name, p.label, p.target_cents, ";
  sql += kPaid;
  sql +=
      ", p.fund_id, f.name, p.start_date, p.end_date "
      "FROM pledges p INDEXED BY idx_pledges_page CROSS JOIN members m ON m.id = p.member_id "
      "CROSS JOIN funds f ON f.id = p.fund_id "
      "WHERE CASE WHEN (?1 = '' OR instr(sf_fold(m.first_name), ?1) > 0 "
      "OR instr(sf_fold(m.last_name), ?1) > 0 "
      "OR instr(sf_fold(m.first_name || ' ' || m.last_name), ?1) > 0 OR instr(sf_fold(p.label), ?1) > 0) "
      "AND (?2 IS NULL OR p.fund_id = ?2) "
      "AND (?3 IS NULL OR p.end_date IS NULL OR p.end_date >= ?3) "
      "THEN ?4 = 0 OR p.target_cents > ";
  sql += kPaid;
  sql += " ELSE 0 END";
  if (after) sql += " AND (p.start_date, p.id) < (SELECT start_date, id FROM pledges WHERE id = ?5)";
  sql += " ORDER BY p.start_date DESC, p.id DESC LIMIT ?6";
  return sql;
}

std::expected<PledgePage, std::string> list_pledges_page(Held<db::Db>& conn, const PledgePageArgs& a) {
  if (a.open_on && !is_calendar_date(*a.open_on))
    return fail("The open-on day must be a date from 1900 to 2100 written YYYY-MM-DD.");
  auto size = page_size(a.limit, kDefaultPledgePageLimit, kMaxPledgePageLimit, "pledges");
  if (!size) return fail(size.error());
  int64_t n = *size;
  if (auto ok = check_page_start(*conn, "SELECT 1 FROM pledges WHERE id = ?1", a.after); !ok)
    return fail(ok.error());
  std::string folded = db::fold_text(trim_unicode(a.query.value_or("")));

  auto st = db::prepare(*conn, pledge_page_sql(a.after.has_value()));
  if (!st) return fail(st.error());
  st->bind(1, folded);
  st->bind(2, a.fund_id);
  st->bind(3, a.open_on);
  st->bind(4, int64_t{a.unpaid_only ? 1 : 0});
  if (a.after) st->bind(5, *a.after);
  st->bind(6, n + 1);  // one more tells whether a next page exists

  PledgePage page;
  auto r = each_row(*st, [&] {
    PledgeRow p;
    assign_text(p.pledge_id, *st, 0);
    assign_text(p.member_id, *st, 1);
    assign_text(p.member_name, *st, 2);
    assign_text(p.label, *st, 3);
    p.target_cents = st->int64(4);
    p.paid_cents = st->int64(5);
    // An overpaid pledge owes nothing; subtract only when it cannot overflow.
    p.outstanding_cents = p.paid_cents >= p.target_cents ? 0 : p.target_cents - p.paid_cents;
    assign_text(p.fund_id, *st, 6);
    assign_text(p.fund_name, *st, 7);
    assign_text(p.start_date, *st, 8);
    assign_opt_text(p.end_date, *st, 9);
    page.rows.push_back(std::move(p));
  });
  if (!r) return fail(r.error());
  if (static_cast<int64_t>(page.rows.size()) > n) {
    page.rows.pop_back();
    page.next = page.rows.back().pledge_id;
  }
  return page;
}

}  // namespace commands
