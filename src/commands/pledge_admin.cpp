/*
 * Edits and deletes pledges, each in one transaction whose refusals return before the commit. An
 * edit passes check_pledge_edit before the database is touched, then learns of an unknown fund or
 * id from the outcome of the UPDATE itself. A delete first counts the pledge and its gifts, so
 * that it can give the reason for a refusal, and only then removes the row.
 */
#include "commands/pledge_admin.h"

#include "commands/columns.h"
#include "lib/clock.h"
#include "lib/dates.h"
#include "lib/text.h"

namespace commands {

namespace {
constexpr const char* kPledgeNotFound = "Pledge not found.";
}

// The first broken rule decides the message, so a target of 0 with a bad start date reports the
// target. An absent end date skips both end checks; an end equal to the start passes.
std::expected<void, std::string> check_pledge_edit(const PledgeEdit& e) {
  if (e.target_cents < 1) return fail("Pledge target must be positive.");
  if (!is_calendar_date(e.start_date)) return fail(date_rule("start date"));
  if (e.end_date && !is_calendar_date(*e.end_date)) return fail(date_rule("end date"));
  // Calendar dates: their text order is their order in time.
  if (e.end_date && *e.end_date < e.start_date) return fail("The end date cannot be before the start date.");
  return {};
}

std::expected<void, std::string> update_pledge(Held<db::Db>& conn, const PledgeEdit& e) {
  if (auto ok = check_pledge_edit(e); !ok) return fail(ok.error());
  std::string label = trim_unicode(e.label);
  std::string now = now_iso();
  db::Db& d = *conn;
  db::Transaction tx(d);
  if (auto r = tx.begin(); !r) return fail(r.error());
  auto st = db::prepare(d,
                        "UPDATE pledges SET fund_id = ?1, label = ?2, target_cents = ?3, start_date = ?4, "
                        "end_date = ?5, updated_at = ?6 WHERE id = ?7");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(e.fund_id));
  st->bind(2, std::string_view(label));
  st->bind(3, e.target_cents);
  st->bind(4, std::string_view(e.start_date));
  st->bind(5, e.end_date);
  st->bind(6, std::string_view(now));
  st->bind(7, std::string_view(e.id));
  if (auto r = st->run(); !r) {
    // The statement sets fund_id but not member_id, so a foreign key failure is reported as an
    // unknown fund.
    if (r.error().code == db::kConstraintForeignKey)
      return fail("No fund has the id \"" + e.fund_id + "\"; choose the fund again.");
    return fail(r.error());
  }
  // An UPDATE that matches no row still succeeds; only the change count reveals a missing id.
  if (db::changes(d) == 0) return fail(kPledgeNotFound);
  if (auto r = tx.commit(); !r) return fail(r.error());
  return {};
}

std::expected<void, std::string> delete_pledge(Held<db::Db>& conn, const std::string& id) {
  db::Db& d = *conn;
  db::Transaction tx(d);
  if (auto r = tx.begin(); !r) return fail(r.error());
  {
    auto st = db::prepare(d,
                          "SELECT (SELECT COUNT(*) FROM pledges WHERE id = ?1), "
                          "(SELECT COUNT(*) FROM contributions WHERE pledge_id = ?1)");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(id));
    auto row = st->step();
    if (!row) return fail(row.error());
    // The two counts always form one row, so a missing pledge shows as a first count of 0.
    if (!*row || st->int64(0) == 0) return fail(kPledgeNotFound);
    int64_t gifts = st->int64(1);
    if (gifts > 0)
      return fail("This pledge has " + std::to_string(gifts) +
                  (gifts == 1 ? " linked gift" : " linked gifts") +
                  " and cannot be deleted; close it instead.");
  }
  auto st = db::prepare(d, "DELETE FROM pledges WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(id));
  if (auto r = st->run(); !r) return fail(r.error());
  if (auto r = tx.commit(); !r) return fail(r.error());
  return {};
}

}  // namespace commands
