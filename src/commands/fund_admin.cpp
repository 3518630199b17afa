/*
 * Creates, renames, orders and deletes funds. Each change opens a transaction, makes its checks
 * inside it, writes, and commits as its last step, so a refusal or database error returns before
 * anything is committed. Names are trimmed before they are checked and stored, and compared
 * without regard to case. Failures come back as message text for the caller, with database errors
 * passed on unchanged.
 */
#include "commands/fund_admin.h"

#include <set>
#include <vector>

#include "commands/columns.h"
#include "lib/crypto.h"
#include "lib/text.h"

namespace commands {

namespace {

constexpr const char* kFundNotFound = "Fund not found.";

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Refuses `name` when another fund (not `except_id`) bears it in any case,
// whatever the script ("Café" and "CAFÉ" are one name).
std::expected<void, std::string> check_unique(db::Db& d, const std::string& name,
                                              const std::string& except_id) {
  // Reads every fund and compares in C++, because SQLite's built-in case folding covers ASCII
  // letters alone.
  auto st = db::prepare(d, "SELECT id, name FROM funds");
  if (!st) return fail(st.error());
  const std::string folded = fold_case(name);
  std::optional<std::string> taken;
  auto r = each_row(*st, [&] {
    // Keeps the first match in its stored spelling, which the message then quotes: asking for
    // "MISSIONS" reports the existing "Missions". Stored names are trimmed here as well, so blanks
    // around an old name do not hide a clash.
    if (!taken && st->text(0) != except_id && fold_case(trim_unicode(st->text(1))) == folded)
      taken = st->text(1);
  });
  if (!r) return fail(r.error());
  if (taken) return fail("A fund named " + quoted(*taken) + " already exists.");
  return {};
}

// An unknown id is a plain false; the error side is kept for a failed query.
std::expected<bool, std::string> fund_exists(db::Db& d, const std::string& id) {
  auto st = db::prepare(d, "SELECT 1 FROM funds WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(id));
  auto row = st->step();
  if (!row) return fail(row.error());
  return *row;
}

// `sql` must use ?1, which is bound to `id`, and give an integer in its first column.
std::expected<int64_t, std::string> count_of(db::Db& d, const char* sql, const std::string& id) {
  auto st = db::prepare(d, sql);
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(id));
  auto row = st->step();
  if (!row) return fail(row.error());
  return *row ? st->int64(0) : 0;
}

// Zero takes the plural, as in "0 gifts".
std::string counted(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::expected<void, std::string> check_fund_name(std::string_view name) {
  if (trim_unicode(name).empty()) return fail("Fund name is required.");
  return {};
}

std::expected<FundDto, std::string> create_fund(Held<db::Db>& conn, const std::string& name) {
  std::string trimmed = trim_unicode(name);
  if (auto ok = check_fund_name(trimmed); !ok) return fail(ok.error());
  db::Db& d = *conn;
  db::Transaction tx(d);
  if (auto r = tx.begin(); !r) return fail(r.error());
  if (auto ok = check_unique(d, trimmed, ""); !ok) return fail(ok.error());
  FundDto f{uuid_v4(), trimmed};
  // A new fund goes to the end: with sort orders 0, 1 and 4 it gets 5. In an empty table MAX is
  // NULL, so COALESCE gives 0.
  auto st = db::prepare(d,
                        "INSERT INTO funds (id, name, sort_order) "
                        "VALUES (?1, ?2, (SELECT COALESCE(MAX(sort_order) + 1, 0) FROM funds))");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(f.id));
  st->bind(2, std::string_view(f.name));
  if (auto r = st->run(); !r) return fail(r.error());
  if (auto r = tx.commit(); !r) return fail(r.error());
  return f;
}

std::expected<void, std::string> rename_fund(Held<db::Db>& conn, const std::string& id,
                                             const std::string& name) {
  std::string trimmed = trim_unicode(name);
  if (auto ok = check_fund_name(trimmed); !ok) return fail(ok.error());
  db::Db& d = *conn;
  db::Transaction tx(d);
  if (auto r = tx.begin(); !r) return fail(r.error());
  // An UPDATE that matches no row still succeeds, so an unknown id has to be caught before it.
  auto exists = fund_exists(d, id);
  if (!exists) return fail(exists.error());
  if (!*exists) return fail(kFundNotFound);
  // Passing the fund's own id lets it change just the case of its name, say from "missions" to
  // "Missions", without clashing with itself.
  if (auto ok = check_unique(d, trimmed, id); !ok) return fail(ok.error());
  auto st = db::prepare(d, "UPDATE funds SET name = ?1 WHERE id = ?2");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(trimmed));
  st->bind(2, std::string_view(id));
  if (auto r = st->run(); !r) return fail(r.error());
  if (auto r = tx.commit(); !r) return fail(r.error());
  return {};
}

// Accepts `ids` only as a complete ordering, with each existing fund named exactly once, and then
// stores each fund's position in the list. All checks come before the first UPDATE.
std::expected<void, std::string> set_fund_order(Held<db::Db>& conn, const std::vector<std::string>& ids) {
  db::Db& d = *conn;
  db::Transaction tx(d);
  if (auto r = tx.begin(); !r) return fail(r.error());
  // Read inside the transaction, so the list is checked against the same funds that are then
  // updated.
  std::set<std::string> all;
  {
    auto st = db::prepare(d, "SELECT id FROM funds");
    if (!st) return fail(st.error());
    if (auto r = each_row(*st, [&] { all.insert(st->text(0)); }); !r) return fail(r.error());
  }
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (!all.contains(id)) return fail("The fund order names an unknown fund: " + quoted(id) + ".");
    if (!seen.insert(id).second) return fail("The fund order names the fund " + quoted(id) + " twice.");
  }
  // Every id in `seen` is known to be in `all`, so equal sizes mean equal sets and the difference
  // is the number left out. With four funds and three named, the message says "1 fund is missing".
  if (seen.size() != all.size())
    return fail("The fund order must name every fund (" +
                counted(static_cast<int64_t>(all.size() - seen.size()), "fund is", "funds are") +
                " missing).");
  auto st = db::prepare(d, "UPDATE funds SET sort_order = ?1 WHERE id = ?2");
  if (!st) return fail(st.error());
  for (size_t i = 0; i < ids.size(); ++i) {
    // SQLite does not accept new bindings on a statement that has been stepped until it is reset.
    st->reset();
    // Positions run from 0 without gaps, whatever the earlier sort orders were.
    st->bind(1, static_cast<int64_t>(i));
    st->bind(2, std::string_view(ids[i]));
    if (auto r = st->run(); !r) return fail(r.error());
  }
  if (auto r = tx.commit(); !r) return fail(r.error());
  return {};
}

std::expected<void, std::string> delete_fund(Held<db::Db>& conn, const std::string& id) {
  db::Db& d = *conn;
  db::Transaction tx(d);
  if (auto r = tx.begin(); !r) return fail(r.error());
  std::string name;
  {
    // Fetches the name for the refusal message below and, in the same query, finds out whether the
    // fund exists.
    auto st = db::prepare(d, "SELECT name FROM funds WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(id));
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(kFundNotFound);
    name = st->text(0);
  }
  // There is no filter on status, so a voided gift also keeps its fund from being deleted.
  auto gifts = count_of(d, "SELECT COUNT(*) FROM contributions WHERE fund_id = ?1", id);
  if (!gifts) return fail(gifts.error());
  auto pledges = count_of(d, "SELECT COUNT(*) FROM pledges WHERE fund_id = ?1", id);
  if (!pledges) return fail(pledges.error());
  if (*gifts > 0 || *pledges > 0)
    return fail("The fund " + quoted(name) + " is named by " + counted(*gifts, "gift", "gifts") + " and " +
                counted(*pledges, "pledge", "pledges") + "; it cannot be deleted.");
  // count_of binds ?1 in any case, so this query needs a place for it. The id is never NULL, which
  // makes the condition true for every row and counts all funds.
  auto funds = count_of(d, "SELECT COUNT(*) FROM funds WHERE ?1 IS NOT NULL", id);
  if (!funds) return fail(funds.error());
  // The fund was found above, so a count of one means that it is the only fund left.
  if (*funds <= 1) return fail("The last fund cannot be deleted.");
  auto st = db::prepare(d, "DELETE FROM funds WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(id));
  if (auto r = st->run(); !r) return fail(r.error());
  if (auto r = tx.commit(); !r) return fail(r.error());
  return {};
}

}  // namespace commands
