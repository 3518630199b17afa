/*
 * Builds and runs the keyset query behind the member table, and renames households. A page request
 * is checked first (sort, size, cursor), then its search text is folded, and member_page_sql
 * supplies the statement for the chosen sort. One row more than asked for is fetched to learn
 * whether another page follows.
 */
#include "commands/member_page.h"

#include "commands/columns.h"
#include "commands/paging.h"
#include "commands/search.h"
#include "db/fold.h"
#include "lib/clock.h"
#include "lib/text.h"
#include "db/schema.h"

namespace commands {

namespace {

// The folded matching of search_members; ?1 '' matches every member.
constexpr const char* kMatch =
    "(?1 = '' OR instr(sf_fold(m.first_name), ?1) > 0 OR instr(sf_fold(m.last_name), ?1) > 0 "
    "OR instr(sf_fold(m.first_name || ' ' || m.last_name), ?1) > 0 "
    "OR instr(sf_fold(m.email), ?1) > 0 "
    "OR (?2 <> '' AND instr(sf_digits(m.phone), ?2) > 0))";

// The expression reads the member through the alias m, so any query that embeds it needs a members
// row under that name.
constexpr const char* kTotal = SF_MEMBER_GIVING_SQL;

}  // namespace

void write_json(JsonWriter& w, const MemberPage& p) {
  w.begin_object();
  w.key("rows");
  w.begin_array();
  for (const MemberRow& m : p.rows) {
    w.begin_object();
    w.field("id", m.id);
    w.field("first_name", m.first_name);
    w.field("last_name", m.last_name);
    w.field("household_id", m.household_id);
    w.field("household_name", m.household_name);
    w.field("email", m.email);
    w.field("phone", m.phone);
    w.field("active", m.active);
    w.field("giving_total_cents", m.giving_total_cents);
    w.end_object();
  }
  w.end_array();
  w.field("next", p.next);
  w.end_object();
}

// The parameter numbers are the same in all four forms: ?3 is missing without a cursor, yet the
// limit stays ?4. Both sorts must also select the same nine columns in the same order, since one
// reader takes them by position.
std::string member_page_sql(bool by_giving, bool after) {
  std::string sql;
  if (!by_giving) {
    sql = "SELECT m.id, m.first_name, m.last_name, m.household_id, h.name, m.email, m.phone, m.active, ";
    sql += kTotal;
    sql +=
        " FROM members m INDEXED BY idx_members_name LEFT JOIN households h ON h.id = m.household_id WHERE ";
    sql += kMatch;
    if (after)
      sql +=
          " AND (m.last_name, m.first_name, m.rowid) > "
          "(SELECT last_name, first_name, rowid FROM members WHERE id = ?3)";
    // The sort columns must match the cursor comparison above exactly. The rowid settles ties:
    // with two members named Ann Lee, a cursor on the first would otherwise skip the second.
    sql += " ORDER BY m.last_name, m.first_name, m.rowid LIMIT ?4";
    return sql;
  }
  // Naming the total in a CTE lets the cursor test and the ordering both use it.
  sql =
      "WITH ranked AS (SELECT m.rowid AS rid, m.id, m.first_name, m.last_name, m.household_id, m.email, "
      "m.phone, m.active, " SF_MEMBER_GIVING_SQL
      " AS total FROM members m "
      "WHERE ";
  sql += kMatch;
  sql +=
      ") SELECT r.id, r.first_name, r.last_name, r.household_id, h.name, r.email, r.phone, r.active, r.total "
      "FROM ranked r LEFT JOIN households h ON h.id = r.household_id";
  if (after) {
    // Totals run downwards while names run upwards. Negating the total makes every part ascend, so
    // one row comparison is enough: after 5000 comes 1100, and -1100 > -5000.
    sql += " WHERE (-r.total, r.last_name, r.first_name, r.rid) > (SELECT -";
    sql += kTotal;
    sql += ", m.last_name, m.first_name, m.rowid FROM members m WHERE m.id = ?3)";
  }
  sql += " ORDER BY r.total DESC, r.last_name, r.first_name, r.rid LIMIT ?4";
  return sql;
}

std::expected<MemberPage, std::string> list_members_page(Held<db::Db>& conn, const MemberPageArgs& a) {
  std::string sort = a.sort.value_or("name");
  if (sort != "name" && sort != "giving") return fail("The sort must be name or giving.");
  auto size = page_size(a.limit, kDefaultMemberPageLimit, kMaxMemberPageLimit, "members");
  if (!size) return fail(size.error());
  int64_t n = *size;
  // An unknown cursor id would make the subquery yield NULLs and the page come back empty, just
  // like the end of the list, so it is refused before the query runs.
  if (auto ok = check_page_start(*conn, "SELECT 1 FROM members WHERE id = ?1", a.after); !ok)
    return fail(ok.error());
  std::string folded = db::fold_text(trim_unicode(a.query.value_or("")));
  // Empty digits switch the phone test off in kMatch. That guard matters because instr finds an
  // empty string in any text, which would match every member with a phone.
  std::string digits = looks_like_phone(folded) ? db::digits_of(folded) : std::string();

  auto st = db::prepare(*conn, member_page_sql(sort == "giving", a.after.has_value()));
  if (!st) return fail(st.error());
  st->bind(1, folded);
  st->bind(2, digits);
  if (a.after) st->bind(3, *a.after);
  st->bind(4, n + 1);  // one more tells whether a next page exists

  MemberPage page;
  auto r = each_row(*st, [&] {
    MemberRow m;
    assign_text(m.id, *st, 0);
    assign_text(m.first_name, *st, 1);
    assign_text(m.last_name, *st, 2);
    assign_opt_text(m.household_id, *st, 3);
    assign_opt_text(m.household_name, *st, 4);
    assign_opt_text(m.email, *st, 5);
    assign_opt_text(m.phone, *st, 6);
    m.active = st->int64(7) != 0;
    m.giving_total_cents = st->int64(8);
    page.rows.push_back(std::move(m));
  });
  if (!r) return fail(r.error());
  // With a limit of 2 and five members, three rows arrive and the third is dropped. The cursor is
  // the last row kept, not the dropped one, because the next page starts strictly after it.
  if (static_cast<int64_t>(page.rows.size()) > n) {
    page.rows.pop_back();
    page.next = page.rows.back().id;
  }
  return page;
}

std::expected<HouseholdDto, std::string> rename_household(Held<db::Db>& conn, const std::string& id,
                                                          const std::string& name) {
  HouseholdDto h{id, trim_unicode(name)};
  if (h.name.empty()) return fail("Enter a household name.");
  auto st = db::prepare(*conn, "UPDATE households SET name = ?1, updated_at = ?2 WHERE id = ?3");
  if (!st) return fail(st.error());
  std::string now = now_iso();
  st->bind(1, std::string_view(h.name));
  st->bind(2, std::string_view(now));
  st->bind(3, std::string_view(id));
  if (auto r = st->run(); !r) return fail(r.error());
  // An UPDATE that matches no row still succeeds, so the change count is what reveals an unknown
  // id. Saving the same name again counts as a change and passes.
  if (db::changes(*conn) == 0) return fail("Household not found.");
  return h;
}

}  // namespace commands
