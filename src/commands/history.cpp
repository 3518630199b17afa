/*
 * Pages through the gifts from newest to oldest and lists the audit entries of one gift. A page
 * request is checked first, then turned into SQL that holds only the conditions its filter sets,
 * and each value is bound to the parameter number reserved for it. The query asks for one row more
 * than the page holds; if that row arrives, it is dropped and the last row kept becomes the
 * cursor. The caller sends that cursor back as `before`, where parse_cursor takes it apart again.
 */
#include "commands/history.h"

#include "commands/columns.h"
#include "commands/paging.h"
#include "lib/dates.h"

namespace commands {

namespace {

struct Cursor {
  std::string gift_date;
  std::string created_at;
  std::string id;
};

// The id and the time recorded never hold '|'; the gift date is what is left.
std::optional<Cursor> parse_cursor(const std::string& s) {
  // The text is split from the right: "2025-03-02|2025-05-01T00:00:00Z|g001" gives the id after
  // the last bar, then the time. A bar at position 0 is refused at once, since last - 1 would wrap
  // around to the largest size_t.
  size_t last = s.rfind('|');
  if (last == std::string::npos || last == 0) return std::nullopt;
  size_t mid = s.rfind('|', last - 1);
  if (mid == std::string::npos) return std::nullopt;
  Cursor c{s.substr(0, mid), s.substr(mid + 1, last - mid - 1), s.substr(last + 1)};
  // Only the presence of the three parts is checked, not their form, so "x|y|z" passes as a
  // cursor.
  if (c.gift_date.empty() || c.created_at.empty() || c.id.empty()) return std::nullopt;
  return c;
}

// The parts must stay in the order parse_cursor reads them, which is also the sort order of the
// page query.
std::string cursor_of(const GiftRow& r) { return r.gift.gift_date + "|" + r.created_at + "|" + r.gift.id; }

}  // namespace

void write_json(JsonWriter& w, const GiftPage& p) {
  w.begin_object();
  w.key("rows");
  w.begin_array();
  for (const GiftRow& r : p.rows) {
    const ContributionDto& c = r.gift;
    w.begin_object();
    write_contribution_fields(w, c);
    w.field("pledge_label", r.pledge_label);
    w.field("void_reason", r.void_reason);
    w.field("created_at", r.created_at);
    w.end_object();
  }
  w.end_array();
  w.field("next", p.next);
  w.end_object();
}

void write_json(JsonWriter& w, const GiftAuditEntry& e) {
  w.begin_object();
  w.field("id", e.id);
  w.field("action", e.action);
  w.field("actor", e.actor);
  w.field("created_at", e.created_at);
  w.key("detail");
  // The stored text is already JSON and goes in unescaped. Empty text would leave the key without
  // a value, so null is written instead.
  w.raw(e.detail_json.empty() ? std::string_view("null") : std::string_view(e.detail_json));
  w.end_object();
}

std::string gift_page_sql(const GiftFilter& f) {
  // The first filter set in this order picks the index. With both status and fund set, the status
  // index is read and the fund is tested as a further condition. SQLite refuses to prepare the
  // statement if an index named by INDEXED BY cannot be used, so renaming or dropping one breaks
  // this query.
  const char* index = f.member_id ? "idx_contributions_page_member"
                      : f.status  ? "idx_contributions_page_status"
                      : f.fund_id ? "idx_contributions_page_fund"
                                  : "idx_contributions_page_date";
  std::string sql =
      "SELECT c.id, c.member_id, m.first_name || ' ' || m.last_name, c.fund_id, f.name, c.pledge_id, "
      "c.amount_cents, c.gift_date, c.method, c.memo, c.status, p.label, c.void_reason, c.created_at "
      "FROM contributions c INDEXED BY ";
  sql += index;
  // The LEFT JOIN keeps gifts without a pledge, and WHERE 1 lets every condition below start with
  // AND.
  sql +=
      " JOIN members m ON m.id = c.member_id JOIN funds f ON f.id = c.fund_id "
      "LEFT JOIN pledges p ON p.id = c.pledge_id WHERE 1";
  // Parameters keep their numbers when a condition is left out: with no member set, the fund is
  // still ?2, so the binding code never has to count.
  if (f.member_id) sql += " AND c.member_id = ?1";
  if (f.fund_id) sql += " AND c.fund_id = ?2";
  if (f.from_date) sql += " AND c.gift_date >= ?3";
  if (f.to_date) sql += " AND c.gift_date <= ?4";
  if (f.status) sql += " AND c.status = ?5";
  // The three columns are compared as one value, from left to right. Among gifts of the same date
  // and time only those with a smaller id follow, so a page may end in the middle of such a group
  // without losing or repeating a gift.
  if (f.before) sql += " AND (c.gift_date, c.created_at, c.id) < (?6, ?7, ?8)";
  sql += " ORDER BY c.gift_date DESC, c.created_at DESC, c.id DESC LIMIT ?9";
  return sql;
}

std::expected<void, std::string> check_gift_filter(const GiftFilter& f) {
  if (f.from_date && !is_calendar_date(*f.from_date)) return fail(date_rule("start date"));
  if (f.to_date && !is_calendar_date(*f.to_date)) return fail(date_rule("end date"));
  // Comparing as text is right only because both dates have passed the check above and so have the
  // same fixed-width form.
  if (f.from_date && f.to_date && *f.from_date > *f.to_date)
    return fail("The start date must not be after the end date.");
  if (f.status && *f.status != "POSTED" && *f.status != "VOIDED")
    return fail("The status must be POSTED or VOIDED.");
  if (f.before && !parse_cursor(*f.before))
    return fail("This page position is not valid; start again from the newest gifts.");
  if (auto size = page_size(f.limit, kDefaultGiftPageLimit, kMaxGiftPageLimit, "gifts"); !size)
    return fail(size.error());
  return {};
}

std::expected<GiftPage, std::string> list_contributions_page(Held<db::Db>& conn, const GiftFilter& f) {
  if (auto ok = check_gift_filter(f); !ok) return fail(ok.error());
  int64_t n = f.limit.value_or(kDefaultGiftPageLimit);
  std::optional<Cursor> cur;
  // The filter check has already parsed this cursor once, so an invalid one does not get this far.
  if (f.before) cur = parse_cursor(*f.before);

  auto st = db::prepare(*conn, gift_page_sql(f));
  if (!st) return fail(st.error());
  if (f.member_id) st->bind(1, *f.member_id);
  if (f.fund_id) st->bind(2, *f.fund_id);
  if (f.from_date) st->bind(3, *f.from_date);
  if (f.to_date) st->bind(4, *f.to_date);
  if (f.status) st->bind(5, *f.status);
  if (cur) {
    st->bind(6, cur->gift_date);
    st->bind(7, cur->created_at);
    st->bind(8, cur->id);
  }
  st->bind(9, n + 1);  // one more tells whether a next page exists

  GiftPage page;
  auto r = each_row(*st, [&] {
    GiftRow row;
    ContributionDto& c = row.gift;
    // The column numbers follow the SELECT list in gift_page_sql; a column added or moved there
    // must be changed here too.
    assign_text(c.id, *st, 0);
    assign_text(c.member_id, *st, 1);
    assign_text(c.member_name, *st, 2);
    assign_text(c.fund_id, *st, 3);
    assign_text(c.fund_name, *st, 4);
    assign_opt_text(c.pledge_id, *st, 5);
    c.amount_cents = st->int64(6);
    assign_text(c.gift_date, *st, 7);
    assign_text(c.method, *st, 8);
    assign_opt_text(c.memo, *st, 9);
    assign_text(c.status, *st, 10);
    assign_opt_text(row.pledge_label, *st, 11);
    assign_opt_text(row.void_reason, *st, 12);
    assign_text(row.created_at, *st, 13);
    page.rows.push_back(std::move(row));
  });
  if (!r) return fail(r.error());
  // With a limit of 50, a 51st row means that more gifts follow: it is dropped and the cursor
  // names the 50th. The limit is at least 1, so a row is always left for back() to read.
  if (static_cast<int64_t>(page.rows.size()) > n) {
    page.rows.pop_back();
    page.next = cursor_of(page.rows.back());
  }
  return page;
}

std::expected<std::vector<GiftAuditEntry>, std::string> list_gift_audit(Held<db::Db>& conn,
                                                                        const std::string& contribution_id) {
  {
    // Asked separately so that an unknown gift is an error, while a gift without entries would
    // give an empty list.
    auto st = db::prepare(*conn, "SELECT 1 FROM contributions WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, contribution_id);
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail("Contribution not found.");
  }
  // Entries recorded at the same time fall back to rowid, the order in which they were inserted.
  auto st = db::prepare(*conn,
                        "SELECT id, action, actor, created_at, detail_json FROM contribution_audit "
                        "WHERE contribution_id = ?1 ORDER BY created_at, rowid");
  if (!st) return fail(st.error());
  st->bind(1, contribution_id);
  std::vector<GiftAuditEntry> out;
  auto r = each_row(*st, [&] {
    GiftAuditEntry e;
    assign_text(e.id, *st, 0);
    assign_text(e.action, *st, 1);
    assign_text(e.actor, *st, 2);
    assign_text(e.created_at, *st, 3);
    assign_text(e.detail_json, *st, 4);
    out.push_back(std::move(e));
  });
  if (!r) return fail(r.error());
  return out;
}

}  // namespace commands
