/*
 * Lists, creates and updates members, and lists and creates households, with one SQL statement per
 * call on the locked connection. Names are trimmed before they are stored, and the created records
 * are returned as built here, without reading them back. Listing members comes in two forms: one
 * hands each row to a callback, and the other collects those rows into a vector.
 */
#include "commands/members.h"

#include "commands/columns.h"
#include "lib/clock.h"
#include "lib/crypto.h"
#include "lib/text.h"
#include "db/schema.h"

namespace commands {

// list_members reads these columns by position, so a column added or moved here must be changed
// there too. Members with equal names have no fixed order between them.
const char* const kListMembersSql =
    "SELECT m.id, m.household_id, m.first_name, m.last_name, m.email, m.phone, "
    "m.active, " SF_MEMBER_GIVING_SQL " FROM members m ORDER BY m.last_name, m.first_name";

void write_json(JsonWriter& w, const MemberDto& m) {
  w.begin_object();
  w.field("id", m.id);
  w.field("household_id", m.household_id);
  w.field("first_name", m.first_name);
  w.field("last_name", m.last_name);
  w.field("email", m.email);
  w.field("phone", m.phone);
  w.field("active", m.active);
  w.field("giving_total_cents", m.giving_total_cents);
  w.end_object();
}

void write_json(JsonWriter& w, const HouseholdDto& h) {
  w.begin_object();
  w.field("id", h.id);
  w.field("name", h.name);
  w.end_object();
}

// Passes members to the callback one at a time, without holding the whole list in memory. An error
// can come after some rows have already been delivered.
std::expected<void, std::string> list_members(Held<db::Db>& conn,
                                              const std::function<void(const MemberDto&)>& each) {
  auto st = db::prepare(*conn, kListMembersSql);
  if (!st) return fail(st.error());
  // One record is reused for all rows and refilled before each call, so a callback must copy
  // whatever it wants to keep.
  MemberDto m;
  return each_row(*st, [&] {
    assign_text(m.id, *st, 0);
    assign_opt_text(m.household_id, *st, 1);
    assign_text(m.first_name, *st, 2);
    assign_text(m.last_name, *st, 3);
    assign_opt_text(m.email, *st, 4);
    assign_opt_text(m.phone, *st, 5);
    m.active = st->int64(6) != 0;
    m.giving_total_cents = st->int64(7);
    each(m);
  });
}

std::expected<std::vector<MemberDto>, std::string> list_members(Held<db::Db>& conn) {
  std::vector<MemberDto> out;
  // push_back takes the copy that the shared record requires. If reading fails part way, the rows
  // gathered so far are dropped and only the error is returned.
  auto r = list_members(conn, [&out](const MemberDto& m) { out.push_back(m); });
  if (!r) return fail(r.error());
  return out;
}

std::expected<MemberDto, std::string> create_member(Held<db::Db>& conn, const MemberFields& fields) {
  MemberDto m;
  m.id = uuid_v4();
  std::string now = now_iso();
  m.household_id = fields.household_id;
  m.first_name = trim_unicode(fields.first_name);
  m.last_name = trim_unicode(fields.last_name);
  m.email = fields.email;
  m.phone = fields.phone;
  m.active = true;
  // A new id has no gifts yet, so the total is known without a query.
  m.giving_total_cents = 0;

  // ?7 is used twice, so a new member's created and updated times are equal.
  auto st = db::prepare(*conn,
                        "INSERT INTO members (id, household_id, first_name, last_name, email, phone, active, "
                        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?7)");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(m.id));
  st->bind(2, m.household_id);
  st->bind(3, std::string_view(m.first_name));
  st->bind(4, std::string_view(m.last_name));
  st->bind(5, m.email);
  st->bind(6, m.phone);
  st->bind(7, std::string_view(now));
  if (auto r = st->run(); !r) return fail(r.error());
  return m;
}

// Replaces every editable column at once instead of only those that changed. A caller must pass
// back the household, e-mail and phone it wants kept, because a field left empty overwrites the
// stored value.
std::expected<void, std::string> update_member(Held<db::Db>& conn, const std::string& id,
                                               const MemberFields& fields, bool active) {
  std::string first = trim_unicode(fields.first_name);
  std::string last = trim_unicode(fields.last_name);
  std::string now = now_iso();
  auto st =
      db::prepare(*conn,
                  "UPDATE members SET first_name=?1, last_name=?2, household_id=?3, email=?4, phone=?5, "
                  "active=?6, updated_at=?7 WHERE id=?8");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(first));
  st->bind(2, std::string_view(last));
  st->bind(3, fields.household_id);
  st->bind(4, fields.email);
  st->bind(5, fields.phone);
  // The flag is stored as the integer 1 or 0, and list_members reads any nonzero value as active.
  st->bind(6, int64_t{active ? 1 : 0});
  st->bind(7, std::string_view(now));
  st->bind(8, std::string_view(id));
  if (auto r = st->run(); !r) return fail(r.error());
  // The statement matched no row: say so rather than report a change that
  // did not happen.
  if (db::changes(*conn) == 0) return fail("Member not found.");
  return {};
}

std::expected<std::vector<HouseholdDto>, std::string> list_households(Held<db::Db>& conn) {
  auto st = db::prepare(*conn, "SELECT id, name FROM households ORDER BY name");
  if (!st) return fail(st.error());
  std::vector<HouseholdDto> out;
  // The braces fill HouseholdDto in field order, id and then name, so the SELECT must keep that
  // order.
  if (auto r = each_row(*st, [&] { out.push_back({st->text(0), st->text(1)}); }); !r) return fail(r.error());
  return out;
}

// The caller gets the trimmed name and the new id, the same values that were bound, and so can
// show the household without listing again.
std::expected<HouseholdDto, std::string> create_household(Held<db::Db>& conn, const std::string& name) {
  HouseholdDto h{uuid_v4(), trim_unicode(name)};
  std::string now = now_iso();
  // ?3 fills both time columns, so they start out equal.
  auto st =
      db::prepare(*conn, "INSERT INTO households (id, name, created_at, updated_at) VALUES (?1,?2,?3,?3)");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(h.id));
  st->bind(2, std::string_view(h.name));
  st->bind(3, std::string_view(now));
  if (auto r = st->run(); !r) return fail(r.error());
  return h;
}

}  // namespace commands
