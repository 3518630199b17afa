/*
 * Changes gifts and lists them straight from SQL. A change checks its arguments, opens a
 * transaction, writes the gift, appends the audit entry and commits last; a return before the
 * commit leaves the Transaction object to roll everything back as it goes out of scope. Database
 * errors are passed on as plain messages through fail(). The lists read row by row into one reused
 * record, and the vector forms are built on those.
 */
#include "commands/contributions.h"

#include "commands/columns.h"
#include "lib/clock.h"
#include "lib/crypto.h"
#include "db/ledger_totals.h"
#include "lib/text.h"

namespace commands {

// list_contributions reads these columns by position, 0 to 10, so a change of order here needs the
// same change there. The joins are inner: a gift without its member or fund row would drop out of
// the list.
const char* const kListContributionsSql =
    "SELECT c.id, c.member_id, m.first_name || ' ' || m.last_name, c.fund_id, f.name, "
    "c.pledge_id, c.amount_cents, c.gift_date, c.method, c.memo, c.status "
    "FROM contributions c "
    "JOIN members m ON m.id = c.member_id "
    "JOIN funds f ON f.id = c.fund_id "
    "ORDER BY c.gift_date DESC, c.created_at DESC LIMIT ?1";

// Read by position too, 0 to 4. The detail object is not selected, so the list does not carry it.
const char* const kListContributionAuditSql =
    "SELECT id, contribution_id, action, actor, created_at FROM contribution_audit "
    "ORDER BY created_at DESC LIMIT ?1";

void write_contribution_fields(JsonWriter& w, const ContributionDto& c) {
  w.field("id", c.id);
  w.field("member_id", c.member_id);
  w.field("member_name", c.member_name);
  w.field("fund_id", c.fund_id);
  w.field("fund_name", c.fund_name);
  w.field("pledge_id", c.pledge_id);
  w.field("amount_cents", c.amount_cents);
  w.field("gift_date", c.gift_date);
  w.field("method", c.method);
  w.field("memo", c.memo);
  w.field("status", c.status);
}

void write_json(JsonWriter& w, const ContributionDto& c) {
  w.begin_object();
  write_contribution_fields(w, c);
  w.end_object();
}

void write_json(JsonWriter& w, const ContributionAuditDto& a) {
  w.begin_object();
  w.field("id", a.id);
  w.field("contribution_id", a.contribution_id);
  w.field("action", a.action);
  w.field("actor", a.actor);
  w.field("created_at", a.created_at);
  w.end_object();
}

// Keys come out in the order of these calls, so the ascending key order rests on the order of the
// lines. 2500 and 2025-06-01 give {"amount_cents":2500,"gift_date":"2025-06-01"}.
std::string create_detail(int64_t amount_cents, std::string_view gift_date) {
  JsonWriter w;
  w.begin_object();
  w.field("amount_cents", amount_cents);
  w.field("gift_date", gift_date);
  w.end_object();
  return w.out;
}

// fund_id goes between the other two to keep the keys ascending. A changed memo is not part of the
// detail.
std::string correct_detail(int64_t amount_cents, std::string_view fund_id, std::string_view gift_date) {
  JsonWriter w;
  w.begin_object();
  w.field("amount_cents", amount_cents);
  w.field("fund_id", fund_id);
  w.field("gift_date", gift_date);
  w.end_object();
  return w.out;
}

std::string void_detail(std::string_view reason) {
  JsonWriter w;
  w.begin_object();
  w.field("reason", reason);
  w.end_object();
  return w.out;
}

db::Result<> append_audit(db::Db& conn, std::string_view contribution_id, std::string_view action,
                          std::string_view actor, std::string_view detail_json) {
  // Named locals keep the text behind the views bound below alive until run() has finished.
  std::string id = uuid_v4();
  std::string now = now_iso();
  auto st = db::prepare(conn,
                        "INSERT INTO contribution_audit (id, contribution_id, action, actor, detail_json, "
                        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!st) return std::unexpected(st.error());
  st->bind(1, std::string_view(id));
  st->bind(2, contribution_id);
  st->bind(3, action);
  st->bind(4, actor);
  st->bind(5, detail_json);
  st->bind(6, std::string_view(now));
  return st->run();
}

std::expected<void, std::string> check_amount(int64_t amount_cents) {
  if (amount_cents < 1) return fail("Amount must be positive.");
  return {};
}

std::expected<void, std::string> check_void_reason(std::string_view reason) {
  // size() counts bytes, not characters: "  ab  " trims to 2 and is refused, while a lone euro
  // sign is 3 bytes in UTF-8 and passes.
  if (trim_unicode(reason).size() < 3) return fail("Provide a void reason.");
  return {};
}

std::expected<std::string, std::string> record_contribution(Held<db::Db>& conn, std::string_view actor,
                                                            const NewContribution& g) {
  if (auto ok = check_amount(g.amount_cents); !ok) return fail(ok.error());
  std::string id = uuid_v4();
  std::string now = now_iso();

  db::Db& d = *conn;
  db::Transaction tx(d);
  if (auto r = tx.begin(); !r) return fail(r.error());
  {
    auto st =
        db::prepare(d,
                    "INSERT INTO contributions (id, member_id, fund_id, pledge_id, amount_cents, gift_date, "
                    "method, memo, status, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'POSTED', ?9, ?9)");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(id));
    st->bind(2, std::string_view(g.member_id));
    st->bind(3, std::string_view(g.fund_id));
    st->bind(4, g.pledge_id);
    st->bind(5, g.amount_cents);
    st->bind(6, std::string_view(g.gift_date));
    st->bind(7, std::string_view(g.method));
    st->bind(8, g.memo);
    // ?9 fills both created_at and updated_at, so the two start out equal.
    st->bind(9, std::string_view(now));
    if (auto r = st->run(); !r) return fail(r.error());  // the transaction rolls back
  }
  if (auto r = append_audit(d, id, "CREATE", actor, create_detail(g.amount_cents, g.gift_date)); !r)
    return fail(r.error());
  // Runs after the insert and inside the transaction, so the sum includes the new gift; if it is
  // too large, the gift and its audit entry are both undone.
  if (auto r = ledger_totals::check_posted_total(d); !r) return fail(r.error());
  if (auto r = tx.commit(); !r) return fail(r.error());
  return id;
}

std::expected<void, std::string> correct_contribution(Held<db::Db>& conn, std::string_view actor,
                                                      const std::string& id, const Correction& c) {
  if (auto ok = check_amount(c.amount_cents); !ok) return fail(ok.error());

  db::Db& d = *conn;
  // The status is read and the row changed inside one transaction, and the
  // change itself requires a posted gift, so a gift voided by another process
  // in the meantime is never corrected.
  db::Transaction tx(d);
  if (auto r = tx.begin(); !r) return fail(r.error());
  std::string status;
  int64_t old_amount = 0;
  {
    // The block ends the statement's life once status and amount are copied out, so the query is
    // not left open on its row during the update and the commit.
    auto st = db::prepare(d, "SELECT status, amount_cents FROM contributions WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(id));
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail("Contribution not found.");
    status = st->text(0);
    old_amount = st->int64(1);
  }
  if (status == "VOIDED") return fail("Cannot edit a voided contribution.");

  std::string now = now_iso();
  {
    // All four values are replaced together, so a caller must pass the unchanged ones as well.
    // Member, method and pledge stay, and so does created_at, which keeps the gift's place among
    // those of the same date.
    auto st = db::prepare(d,
                          "UPDATE contributions SET amount_cents=?1, gift_date=?2, fund_id=?3, memo=?4, "
                          "updated_at=?5 WHERE id=?6 AND status='POSTED'");
    if (!st) return fail(st.error());
    st->bind(1, c.amount_cents);
    st->bind(2, std::string_view(c.gift_date));
    st->bind(3, std::string_view(c.fund_id));
    st->bind(4, c.memo);
    st->bind(5, std::string_view(now));
    st->bind(6, std::string_view(id));
    if (auto r = st->run(); !r) return fail(r.error());
  }
  // Has to be read before append_audit, whose own insert would replace the count. Zero means the
  // row was no longer POSTED when the update ran.
  if (db::changes(d) == 0) return fail("Cannot edit a voided contribution.");
  if (auto r = append_audit(d, id, "CORRECT", actor, correct_detail(c.amount_cents, c.fund_id, c.gift_date));
      !r)
    return fail(r.error());
  // Only a larger amount can make a total too large. Both amounts are positive.
  if (c.amount_cents > old_amount) {
    // Going from 1000 to 2500 runs the check with the new amount in place; going from 2500 to 1000
    // skips it. A move to another fund at the same amount skips it too, since the sum over all
    // funds does not change.
    if (auto r = ledger_totals::check_posted_total(d); !r) return fail(r.error());
  }
  if (auto r = tx.commit(); !r) return fail(r.error());
  return {};
}

std::expected<void, std::string> void_contribution(Held<db::Db>& conn, std::string_view actor,
                                                   const std::string& id, const std::string& reason) {
  // Trimmed once here so that the length rule, the void_reason column and the audit entry all use
  // the same text.
  std::string why = trim_unicode(reason);
  if (auto ok = check_void_reason(why); !ok) return fail(ok.error());

  db::Db& d = *conn;
  db::Transaction tx(d);
  if (auto r = tx.begin(); !r) return fail(r.error());
  std::string now = now_iso();
  {
    // ?1 sets voided_at and updated_at to the same time. The status condition keeps a second void
    // from overwriting the first one's time and reason.
    auto st =
        db::prepare(d,
                    "UPDATE contributions SET status='VOIDED', voided_at=?1, void_reason=?2, updated_at=?1 "
                    "WHERE id=?3 AND status='POSTED'");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(now));
    st->bind(2, std::string_view(why));
    st->bind(3, std::string_view(id));
    if (auto r = st->run(); !r) return fail(r.error());
  }
  // An unknown id and a gift already voided both change no row, so they share one message. No
  // total check follows, because a void adds no amount.
  if (db::changes(d) == 0) return fail("Contribution not found or already voided.");
  if (auto r = append_audit(d, id, "VOID", actor, void_detail(why)); !r) return fail(r.error());
  if (auto r = tx.commit(); !r) return fail(r.error());
  return {};
}

std::expected<void, std::string> list_contributions(Held<db::Db>& conn, std::optional<int64_t> limit,
                                                    const std::function<void(const ContributionDto&)>& each) {
  auto st = db::prepare(*conn, kListContributionsSql);
  if (!st) return fail(st.error());
  // The default of 200 applies when no limit is given; an explicit 0 is passed on and gives no
  // rows.
  st->bind(1, limit.value_or(kDefaultContributionLimit));
  // Declared outside the loop so its strings can be reused. Every field is assigned for each row,
  // so nothing carries over from the row before; pledge_id and memo may be NULL and go through the
  // optional form. `each` runs while the query is open and the caller holds the lock.
  ContributionDto c;
  return each_row(*st, [&] {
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
    each(c);
  });
}

std::expected<void, std::string> list_contribution_audit(
    Held<db::Db>& conn, std::optional<int64_t> limit,
    const std::function<void(const ContributionAuditDto&)>& each) {
  auto st = db::prepare(*conn, kListContributionAuditSql);
  if (!st) return fail(st.error());
  st->bind(1, limit.value_or(kDefaultAuditLimit));
  ContributionAuditDto a;
  return each_row(*st, [&] {
    assign_text(a.id, *st, 0);
    assign_text(a.contribution_id, *st, 1);
    assign_text(a.action, *st, 2);
    assign_text(a.actor, *st, 3);
    assign_text(a.created_at, *st, 4);
    each(a);
  });
}

std::expected<std::vector<ContributionDto>, std::string> list_contributions(Held<db::Db>& conn,
                                                                            std::optional<int64_t> limit) {
  std::vector<ContributionDto> out;
  // push_back copies the record, which is needed because the next row overwrites it. If reading
  // fails part way, the rows gathered so far are dropped and the error is returned instead of a
  // short list.
  auto r = list_contributions(conn, limit, [&out](const ContributionDto& c) { out.push_back(c); });
  if (!r) return fail(r.error());
  return out;
}

std::expected<std::vector<ContributionAuditDto>, std::string> list_contribution_audit(
    Held<db::Db>& conn, std::optional<int64_t> limit) {
  std::vector<ContributionAuditDto> out;
  auto r = list_contribution_audit(conn, limit, [&out](const ContributionAuditDto& a) { out.push_back(a); });
  if (!r) return fail(r.error());
  return out;
}

}  // namespace commands
