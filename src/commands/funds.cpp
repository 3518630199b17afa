/*
 * Reads the fund list and stores new pledges. A pledge is checked before its id and time are made,
 * then written with a single INSERT, and any database failure is returned to the caller as its
 * error text.
 */
#include "commands/funds.h"

#include "commands/columns.h"
#include "lib/clock.h"
#include "lib/crypto.h"
#include "lib/dates.h"
#include "lib/text.h"

namespace commands {

void write_json(JsonWriter& w, const FundDto& f) {
  w.begin_object();
  w.field("id", f.id);
  w.field("name", f.name);
  w.end_object();
}

std::expected<std::vector<FundDto>, std::string> list_funds(Held<db::Db>& conn) {
  // Funds that share a sort_order come back in no fixed order among themselves.
  auto st = db::prepare(*conn, "SELECT id, name FROM funds ORDER BY sort_order");
  if (!st) return fail(st.error());
  std::vector<FundDto> out;
  if (auto r = each_row(*st, [&] { out.push_back({st->text(0), st->text(1)}); }); !r) return fail(r.error());
  return out;
}

std::expected<void, std::string> check_pledge(const NewPledge& p) {
  if (p.target_cents < 1) return fail("Pledge target must be positive.");
  // The dates are taken as given; when both name days, they are compared as
  // days ("2024-9-30" is before "2024-10-01"), else as text.
  if (p.end_date && compare_dates(*p.end_date, p.start_date) < 0)
    return fail("The end date cannot be before the start date.");
  return {};
}

std::expected<std::string, std::string> create_pledge(Held<db::Db>& conn, const NewPledge& p) {
  if (auto ok = check_pledge(p); !ok) return fail(ok.error());
  std::string id = uuid_v4();
  std::string now = now_iso();
  // A label of blanks alone becomes empty text and is stored as such; it is not refused.
  std::string label = trim_unicode(p.label);

  auto st =
      db::prepare(*conn,
                  "INSERT INTO pledges (id, member_id, fund_id, label, target_cents, start_date, end_date, "
                  "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(id));
  st->bind(2, std::string_view(p.member_id));
  st->bind(3, std::string_view(p.fund_id));
  st->bind(4, std::string_view(label));
  st->bind(5, p.target_cents);
  st->bind(6, std::string_view(p.start_date));
  // An absent end date is stored as NULL.
  st->bind(7, p.end_date);
  // ?8 stands twice in the statement, so created_at and updated_at of a new pledge are equal.
  st->bind(8, std::string_view(now));
  // Member and fund are not looked up beforehand; an unknown id fails here on the foreign key, and
  // that message is what the caller gets.
  if (auto r = st->run(); !r) return fail(r.error());
  return id;
}

}  // namespace commands
