#include "commands/batch.h"

#include "commands/columns.h"
#include "db/ledger_totals.h"
#include "lib/clock.h"
#include "lib/crypto.h"
#include "lib/dates.h"

namespace commands {

namespace {

std::string row_text(size_t i) { return "Row " + std::to_string(i + 1) + ": "; }

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The rules of one row that need no database.
std::expected<void, std::string> check_row(const NewContribution& g) {
  if (auto r = check_amount(g.amount_cents); !r) return r;
  if (!is_calendar_date(g.gift_date)) return fail(date_rule("gift date"));
  return {};
}

// Whether `id` is a row of `table` (a name of ours, never the caller's).
std::expected<bool, std::string> exists(db::Stmt& st, std::string_view id) {
  st.reset();
  st.bind(1, id);
  auto row = st.step();
  if (!row) return fail(row.error());
  return *row;
}

// What the foreign keys refused for row `g`, as a sentence; the engine's own
// text when every reference is found after all.
std::string missing_reference(db::Db& d, const NewContribution& g, const std::string& engine_text) {
  struct Ref {
    const char* sql;
    std::optional<std::string> id;
    const char* what;
    const char* todo;
  } refs[] = {
      {"SELECT 1 FROM members WHERE id = ?1", g.member_id, "member", "choose the member again"},
      {"SELECT 1 FROM funds WHERE id = ?1", g.fund_id, "fund", "choose the fund again"},
      {"SELECT 1 FROM pledges WHERE id = ?1", g.pledge_id, "pledge",
       "choose the pledge again or leave it out"},
  };
  for (const Ref& r : refs) {
    if (!r.id) continue;
    auto st = db::prepare(d, r.sql);
    if (!st) return st.error().message;
    auto found = exists(*st, *r.id);
    if (!found) return found.error();
    if (!*found) return std::string("No ") + r.what + " has the id " + quoted(*r.id) + "; " + r.todo + ".";
  }
  return engine_text;
}

// The first row at which the posted total passes 64 bits, once the check
// has found that it does: the posted gifts before the batch, then the rows
// added one by one. Run on the refusing path only (it reads every posted gift).
std::expected<size_t, std::string> row_past_the_largest_total(db::Db& d,
                                                              const std::vector<NewContribution>& gifts) {
  __extension__ typedef __int128 Wide;
  Wide total = 0;
  auto st = db::prepare(d, "SELECT amount_cents FROM contributions WHERE status = 'POSTED'");
  if (!st) return fail(st.error());
  if (auto r = each_row(*st, [&] { total += st->int64(0); }); !r) return fail(r.error());
  for (const NewContribution& g : gifts) total -= g.amount_cents;  // the batch's rows are posted
  for (size_t i = 0; i < gifts.size(); ++i) {
    total += gifts[i].amount_cents;
    if (total > INT64_MAX) return i;
  }
  return gifts.size() - 1;
}

}  // namespace

void write_json(JsonWriter& w, const BatchResult& r) {
  w.begin_object();
  w.field("batch_id", r.batch_id);
  w.field("gift_count", r.gift_count);
  w.field("total_cents", r.total_cents);
  w.key("contribution_ids");
  w.begin_array();
  for (const std::string& id : r.contribution_ids) w.string(std::string_view(id));
  w.end_array();
  w.end_object();
}

std::expected<void, std::string> check_batch(std::string_view batch_id,
                                             const std::vector<NewContribution>& gifts) {
  if (batch_id.empty()) return fail("A batch id is required.");
  if (gifts.empty()) return fail("The batch has no gifts.");
  return {};
}

std::expected<BatchResult, std::string> post_contribution_batch(Held<db::Db>& conn, std::string_view actor,
                                                                const std::string& batch_id,
                                                                const std::vector<NewContribution>& gifts) {
  if (auto r = check_batch(batch_id, gifts); !r) return fail(r.error());
  std::string now = now_iso();
  db::Db& d = *conn;
  db::Transaction tx(d);
  if (auto r = tx.begin(); !r) return fail(r.error());
  {
    auto st = db::prepare(d, "SELECT 1 FROM contribution_batches WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(batch_id));
    auto row = st->step();
    if (!row) return fail(row.error());
    if (*row) return fail("This batch has already been posted.");
  }
  BatchResult result{batch_id, static_cast<int64_t>(gifts.size()), 0, {}};
  auto insert = db::prepare(d,
                            "INSERT INTO contributions (id, member_id, fund_id, pledge_id, amount_cents, "
                            "gift_date, method, memo, status, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'POSTED', ?9, ?9)");
  if (!insert) return fail(insert.error());
  // Row by row: its own rules, then its references (the foreign keys refuse
  // an unknown member, fund or pledge as the row is written), so the first
  // refused row is the one named.
  for (size_t i = 0; i < gifts.size(); ++i) {
    const NewContribution& g = gifts[i];
    if (auto r = check_row(g); !r) return fail(row_text(i) + r.error());
    std::string id = uuid_v4();
    insert->reset();
    insert->bind(1, std::string_view(id));
    insert->bind(2, std::string_view(g.member_id));
    insert->bind(3, std::string_view(g.fund_id));
    insert->bind(4, g.pledge_id);
    insert->bind(5, g.amount_cents);
    insert->bind(6, std::string_view(g.gift_date));
    insert->bind(7, std::string_view(g.method));
    insert->bind(8, g.memo);
    insert->bind(9, std::string_view(now));
    if (auto r = insert->run(); !r) {
      if (r.error().code == db::kConstraintForeignKey)
        return fail(row_text(i) + missing_reference(d, g, r.error().message));
      return fail(row_text(i) + r.error().message);
    }
    if (auto r = append_audit(d, id, "CREATE", actor, create_detail(g.amount_cents, g.gift_date)); !r)
      return fail(row_text(i) + r.error().message);
    result.contribution_ids.push_back(std::move(id));
  }
  // The batch's total is part of the posted total, which the guard keeps
  // within 64 bits; a refusal names the row that takes it past.
  if (auto r = ledger_totals::check_posted_total(d); !r) {
    if (r.error() != ledger_totals::kTotalTooLarge) return fail(r.error());
    auto at = row_past_the_largest_total(d, gifts);
    if (!at) return fail(at.error());
    return fail(row_text(*at) + r.error());
  }
  for (const NewContribution& g : gifts) result.total_cents += g.amount_cents;
  {
    auto st =
        db::prepare(d, "INSERT INTO contribution_batches (id, gift_count, posted_at) VALUES (?1, ?2, ?3)");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(batch_id));
    st->bind(2, result.gift_count);
    st->bind(3, std::string_view(now));
    if (auto r = st->run(); !r) return fail(r.error());
  }
  if (auto r = tx.commit(); !r) return fail(r.error());
  return result;
}

}  // namespace commands
