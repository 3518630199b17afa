/*
 * Reads gifts over a date range and turns them into donor totals, member and household statements,
 * and the year-end run, then writes the results as JSON. Money is added up in C++ with overflow
 * checks, and a sum past 64 bits fails the whole report. For a year-end run, year_end_head fills
 * in the period, church name and settings; that head then drives both the count and the row loop
 * that hands over one finished statement at a time. The statement settings are the only data
 * stored here, in a single row whose table must exist before they are read or saved.
 */
#include "reports/statements.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "commands/columns.h"

namespace reports {

namespace {

using commands::fail;

// The same words SQLite's own sum() gives on overflow, so callers see one message wherever the
// adding is done.
constexpr const char* kOverflow = "integer overflow";

// The year is not padded: 2025 gives "2025-01-01", 5 gives "5-01-01". The bounds are compared with
// gift dates as text.
std::string first_day(int32_t year) { return std::to_string(year) + "-01-01"; }
std::string last_day(int32_t year) { return std::to_string(year) + "-12-31"; }

// Posted totals per fund in the funds' sort order, only funds that had gifts.
struct FundSums {
  // The sort order sits beside the total because it is needed for ordering but is not part of the
  // result.
  struct Entry {
    int64_t sort_order = 0;
    FundTotal total;
  };
  // Keyed by fund id, so walking the map gives id order, which sorted() relies on for ties.
  std::map<std::string, Entry> by_id;

  // Returns false when the fund's sum no longer fits in 64 bits. The stored sum has then wrapped,
  // so the caller must drop the whole result.
  bool add(const std::string& fund_id, const std::string& fund_name, int64_t sort_order, int64_t cents) {
    Entry& e = by_id[fund_id];
    // operator[] has just made a blank entry if the fund is new, and the empty id shows that. Name
    // and sort order are taken from the fund's first gift and kept.
    if (e.total.fund_id.empty()) e = Entry{sort_order, FundTotal{fund_id, fund_name, 0}};
    return !__builtin_add_overflow(e.total.total_cents, cents, &e.total.total_cents);
  }
  // Sorts pointers, so the entries are copied only once, into the result. The stable sort leaves
  // funds with equal sort_order in id order, which keeps the output the same from run to run.
  std::vector<FundTotal> sorted() const {
    std::vector<const Entry*> es;
    for (const auto& [id, e] : by_id) es.push_back(&e);
    std::stable_sort(es.begin(), es.end(),
                     [](const Entry* a, const Entry* b) { return a->sort_order < b->sort_order; });
    std::vector<FundTotal> out;
    for (const Entry* e : es) out.push_back(e->total);
    return out;
  }
};

// Writes a key and its array, so the caller must have an object open. The same holds for the two
// writers below.
void write_members(JsonWriter& w, const std::vector<StatementMember>& members) {
  w.key("members");
  w.begin_array();
  for (const StatementMember& m : members) {
    w.begin_object();
    w.field("member_id", m.member_id);
    w.field("member_name", m.member_name);
    w.end_object();
  }
  w.end_array();
}

// Every line names its giver, since one statement may cover several members.
void write_lines(JsonWriter& w, const std::vector<GiverLine>& lines) {
  w.key("lines");
  w.begin_array();
  for (const GiverLine& l : lines) {
    w.begin_object();
    w.field("gift_date", l.gift_date);
    w.field("member_id", l.member_id);
    w.field("member_name", l.member_name);
    w.field("fund_name", l.fund_name);
    w.field("amount_cents", l.amount_cents);
    w.field("method", l.method);
    w.field("status", l.status);
    w.end_object();
  }
  w.end_array();
}

// Funds without posted gifts are absent here: a statement with only voided lines gives an empty
// array.
void write_fund_totals(JsonWriter& w, const std::vector<FundTotal>& totals) {
  w.key("fund_totals");
  w.begin_array();
  for (const FundTotal& t : totals) {
    w.begin_object();
    w.field("fund_id", t.fund_id);
    w.field("fund_name", t.fund_name);
    w.field("total_cents", t.total_cents);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

// The donor totals in two passes, neither of which sorts: the period's posted
// gifts straight from the covering index of posted gifts by date (totalled per
// giver in memory, which is far cheaper than grouping them in a temporary
// b-tree), then every member in name order from the covering name index.
const char* const kDonorGiftsSql =
    "SELECT member_id, amount_cents FROM contributions "
    "WHERE status = 'POSTED' AND gift_date >= ?1 AND gift_date <= ?2";
// The LEFT JOIN keeps members without a household; their household name comes back as an empty
// text.
const char* const kDonorNamesSql =
    "SELECT m.id, m.first_name || ' ' || m.last_name, COALESCE(h.name, '') "
    "FROM members m LEFT JOIN households h ON h.id = m.household_id "
    "ORDER BY m.last_name, m.first_name, m.id";

// The household's members first (CROSS JOIN keeps that order), then each
// member's gifts through the member index, never a whole period of gifts.
const char* const kHouseholdLinesSql =
    "SELECT c.gift_date, m.id, m.first_name || ' ' || m.last_name, f.id, f.name, f.sort_order, "
    "c.amount_cents, c.method, c.status "
    "FROM members m CROSS JOIN contributions c ON c.member_id = m.id JOIN funds f ON f.id = c.fund_id "
    "WHERE m.household_id = ?1 AND c.gift_date >= ?2 AND c.gift_date <= ?3 "
    "ORDER BY c.gift_date, m.last_name, m.first_name, m.id, c.created_at, c.id";

// The year's posted gifts ordered statement by statement: by the statement's
// sort name (a member's "last first", a household's name), its id and kind,
// then by gift date. ?3 is 1 to group members by household.
#define SF_UNIT_IS_HOUSEHOLD "(?3 AND COALESCE(m.household_id, '') <> '')"
// each_year_end_statement relies on a statement's rows coming together. Sorting by unit and kind
// after the name keeps two households of the same name apart, and also a member and a household
// that share an id. Even when grouping, a member without a household gets a statement of their
// own. The sort_name column is only for the ordering; the loop reads the others by position, so a
// changed column list means changed indexes there.
const char* const kYearEndLinesSql =
    "SELECT CASE WHEN " SF_UNIT_IS_HOUSEHOLD
    " THEN 'household' ELSE 'member' END AS kind, "
    "CASE WHEN " SF_UNIT_IS_HOUSEHOLD
    " THEN m.household_id ELSE m.id END AS unit, "
    "CASE WHEN " SF_UNIT_IS_HOUSEHOLD
    " THEN COALESCE(h.name, '') ELSE m.last_name || ' ' || m.first_name "
    "END AS sort_name, "
    "CASE WHEN " SF_UNIT_IS_HOUSEHOLD
    " THEN COALESCE(h.name, '') ELSE m.first_name || ' ' || m.last_name "
    "END, "
    "c.gift_date, m.id, m.first_name || ' ' || m.last_name, m.last_name || ' ' || m.first_name, f.id, "
    "f.name, "
    "f.sort_order, c.amount_cents, c.method "
    "FROM contributions c JOIN members m ON m.id = c.member_id "
    "LEFT JOIN households h ON h.id = m.household_id JOIN funds f ON f.id = c.fund_id "
    "WHERE c.status = 'POSTED' AND c.gift_date >= ?1 AND c.gift_date <= ?2 "
    "ORDER BY sort_name, unit, kind, c.gift_date, m.last_name, m.first_name, m.id, c.created_at, c.id";

// The prefixes keep ids of different kinds distinct: household 7 and member 7 count as h7 and m7.
// The joins to members and funds are repeated so that the count covers the same gifts as the lines
// query.
const char* const kYearEndCountSql =
    "SELECT COUNT(DISTINCT CASE WHEN " SF_UNIT_IS_HOUSEHOLD
    " THEN 'h' || m.household_id ELSE 'm' || m.id END) "
    "FROM contributions c JOIN members m ON m.id = c.member_id JOIN funds f ON f.id = c.fund_id "
    "WHERE c.status = 'POSTED' AND c.gift_date >= ?1 AND c.gift_date <= ?2";
#undef SF_UNIT_IS_HOUSEHOLD

// Can be run again at any time, since an existing table is left alone. The CHECK on id allows one
// row at most, which get_statement_settings and set_statement_settings address as id 1.
db::Result<> ensure_statement_settings_table(db::Db& conn) {
  db::Transaction tx(conn);
  if (auto r = tx.begin(); !r) return r;
  auto r = db::exec(conn, R"SQL(
CREATE TABLE IF NOT EXISTS statement_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  address TEXT NOT NULL,
  acknowledgment TEXT NOT NULL,
  closing TEXT NOT NULL
);
)SQL");
  if (!r) return r;
  return tx.commit();
}

std::expected<std::vector<DonorTotal>, std::string> donor_totals(db::Db& conn, int32_t year) {
  return donor_totals_range(conn, first_day(year), last_day(year));
}

// The result takes its order from the second query: last name, first name, id. Members without a
// posted gift in the period are not in it.
std::expected<std::vector<DonorTotal>, std::string> donor_totals_range(db::Db& conn,
                                                                       const std::string& from_date,
                                                                       const std::string& to_date) {
  struct Tally {
    int64_t gifts = 0;
    int64_t cents = 0;
  };
  std::unordered_map<std::string, Tally> by_member;
  // Room for 4096 givers up front saves rehashing while the gifts are read; it is not a limit.
  by_member.reserve(4096);
  {
    auto st = db::prepare(conn, kDonorGiftsSql);
    if (!st) return fail(st.error());
    st->bind(1, from_date);
    st->bind(2, to_date);
    // One string serves for every row; the map copies it only when a giver is seen for the first
    // time.
    std::string member_id;
    bool overflow = false;
    auto r = commands::each_row(*st, [&] {
      st->assign_text(member_id, 0);
      Tally& t = by_member[member_id];
      t.gifts += 1;
      // The callback returns nothing and so can't stop the scan. The flag stays set once any
      // giver's sum has wrapped, and the totals are thrown away after the loop.
      overflow |= __builtin_add_overflow(t.cents, st->int64(1), &t.cents);
    });
    if (!r) return fail(r.error());
    if (overflow) return fail(kOverflow);
  }
  std::vector<DonorTotal> out;
  out.reserve(by_member.size());
  // With no givers there is no need to walk through all the members.
  if (by_member.empty()) return out;
  auto st = db::prepare(conn, kDonorNamesSql);
  if (!st) return fail(st.error());
  std::string member_id;
  auto r = commands::each_row(*st, [&] {
    st->assign_text(member_id, 0);
    auto found = by_member.find(member_id);
    if (found == by_member.end()) return;
    out.push_back(DonorTotal{member_id, st->text(1), st->text(2), found->second.gifts, found->second.cents});
  });
  if (!r) return fail(r.error());
  return out;
}

// Voided gifts are listed but not added to the total. The id and dates are returned as passed.
std::expected<MemberRangeStatement, std::string> member_statement_range(db::Db& conn,
                                                                        const std::string& member_id,
                                                                        const std::string& from_date,
                                                                        const std::string& to_date) {
  MemberRangeStatement s;
  s.member_id = member_id;
  s.from_date = from_date;
  s.to_date = to_date;
  {
    auto st = db::prepare(conn, kMemberNameSql);
    if (!st) return fail("Member not found.");
    st->bind(1, member_id);
    auto row = st->step();
    // A step gives either an error or whether there is a row; both a failure and no row end here
    // with the same message.
    if (!row || !*row) return fail("Member not found.");
    s.member_name = st->text(0);
  }
  auto st = db::prepare(conn, kMemberStatementSql);
  if (!st) return fail(st.error());
  st->bind(1, member_id);
  st->bind(2, from_date);
  st->bind(3, to_date);
  // Stepped by hand rather than with each_row, so that an overflow can leave the function at once.
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    MemberStatementLine l{st->text(0), st->text(1), st->int64(2), st->text(3), st->text(4)};
    // The status is tested first, so a voided amount never reaches the addition, while its line is
    // still kept below.
    if (l.status == "POSTED" && __builtin_add_overflow(s.total_cents, l.amount_cents, &s.total_cents))
      return fail(kOverflow);
    s.lines.push_back(std::move(l));
  }
  return s;
}

// Three queries: the household's name, its members, then the gifts of those members. A household
// without gifts still returns its name and members, with no lines and a total of 0.
std::expected<HouseholdStatement, std::string> household_statement(db::Db& conn,
                                                                   const std::string& household_id,
                                                                   const std::string& from_date,
                                                                   const std::string& to_date) {
  HouseholdStatement s;
  s.household_id = household_id;
  s.from_date = from_date;
  s.to_date = to_date;
  {
    auto st = db::prepare(conn, "SELECT name FROM households WHERE id = ?1");
    if (!st) return fail("Household not found.");
    st->bind(1, household_id);
    auto row = st->step();
    if (!row || !*row) return fail("Household not found.");
    s.household_name = st->text(0);
  }
  {
    // Lists every member of the household, also those who gave nothing in the period; a year-end
    // statement names only givers.
    auto st = db::prepare(conn,
                          "SELECT id, first_name || ' ' || last_name FROM members WHERE household_id = ?1 "
                          "ORDER BY last_name, first_name, id");
    if (!st) return fail(st.error());
    st->bind(1, household_id);
    auto r = commands::each_row(*st, [&] { s.members.push_back(StatementMember{st->text(0), st->text(1)}); });
    if (!r) return fail(r.error());
  }
  auto st = db::prepare(conn, kHouseholdLinesSql);
  if (!st) return fail(st.error());
  st->bind(1, household_id);
  st->bind(2, from_date);
  st->bind(3, to_date);
  FundSums sums;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // Columns 3 and 5, the fund's id and sort order, are skipped here because a line doesn't carry
    // them; they go to the fund sums below.
    GiverLine l{st->text(0), st->text(1), st->text(2), st->text(4), st->int64(6), st->text(7), st->text(8)};
    if (l.status == "POSTED") {
      if (__builtin_add_overflow(s.total_cents, l.amount_cents, &s.total_cents)) return fail(kOverflow);
      // Each posted amount goes into both the total and its fund, so the fund totals add up to
      // total_cents.
      if (!sums.add(st->text(3), l.fund_name, st->int64(5), l.amount_cents)) return fail(kOverflow);
    }
    s.lines.push_back(std::move(l));
  }
  s.fund_totals = sums.sorted();
  return s;
}

std::expected<StatementSettings, std::string> get_statement_settings(db::Db& conn) {
  StatementSettings s;
  auto st = db::prepare(conn, "SELECT address, acknowledgment, closing FROM statement_settings WHERE id = 1");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  // Without a saved row the settings keep their initial values, and that is a success, not an
  // error.
  if (*row) {
    s.address = st->text(0);
    s.acknowledgment = st->text(1);
    s.closing = st->text(2);
  }
  return s;
}

// The first save inserts row 1 and later ones overwrite it. All three texts are replaced together,
// so the caller must pass the ones that should stay as well.
std::expected<void, std::string> set_statement_settings(db::Db& conn, const StatementSettings& s) {
  auto st = db::prepare(conn,
                        "INSERT INTO statement_settings (id, address, acknowledgment, closing) "
                        "VALUES (1, ?1, ?2, ?3) ON CONFLICT (id) DO UPDATE SET address = excluded.address, "
                        "acknowledgment = excluded.acknowledgment, closing = excluded.closing");
  if (!st) return fail(st.error());
  st->bind(1, s.address);
  st->bind(2, s.acknowledgment);
  st->bind(3, s.closing);
  if (auto r = st->run(); !r) return fail(r.error());
  return {};
}

// Leaves the statements empty. The result is meant to be passed on to count_year_end_statements
// and each_year_end_statement, which take the period and the grouping from it.
std::expected<YearEndRun, std::string> year_end_head(db::Db& conn, int32_t year, bool by_household) {
  YearEndRun run;
  run.year = year;
  run.from_date = first_day(year);
  run.to_date = last_day(year);
  run.by_household = by_household;
  {
    auto st = db::prepare(conn, "SELECT name FROM church_profile WHERE id = 1");
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (*row) run.church_name = st->text(0);
  }
  auto settings = get_statement_settings(conn);
  if (!settings) return fail(settings.error());
  run.settings = std::move(*settings);
  return run;
}

// As long as the data and the head stay the same, this equals the number of statements
// each_year_end_statement hands over when it is not stopped.
std::expected<int64_t, std::string> count_year_end_statements(db::Db& conn, const YearEndRun& head) {
  auto st = db::prepare(conn, kYearEndCountSql);
  if (!st) return fail(st.error());
  st->bind(1, head.from_date);
  st->bind(2, head.to_date);
  st->bind(3, int64_t{head.by_household ? 1 : 0});
  auto row = st->step();
  if (!row) return fail(row.error());
  // COUNT yields a row even when no gift matches, so the 0 is only a fallback.
  return *row ? st->int64(0) : 0;
}

// The callback returns false to stop early, which still counts as success. It gets a reference to
// a record that is cleared right after the call, so it must copy what it wants to keep. After an
// error, statements already handed over are not taken back.
std::expected<void, std::string> each_year_end_statement(
    db::Db& conn, const YearEndRun& head, const std::function<bool(const YearEndStatement&)>& each) {
  auto st = db::prepare(conn, kYearEndLinesSql);
  if (!st) return fail(st.error());
  st->bind(1, head.from_date);
  st->bind(2, head.to_date);
  st->bind(3, int64_t{head.by_household ? 1 : 0});

  // The statement being gathered: its lines come together, in date order.
  YearEndStatement s;
  // Keyed by member id, so someone with twelve gifts is named once.
  std::map<std::string, std::string> givers;      // member id -> name
  std::map<std::string, std::string> giver_sort;  // member id -> "last first"
  FundSums sums;
  // Closes the statement in hand: names sorted by "last first" (equal names stay in id order),
  // fund sums added, then the callback. Everything gathered must be reset afterwards, or the next
  // statement would start with these givers and sums.
  auto finish = [&] {
    for (const auto& [id, name] : givers) s.members.push_back(StatementMember{id, name});
    std::stable_sort(s.members.begin(), s.members.end(),
                     [&](const StatementMember& x, const StatementMember& y) {
                       return giver_sort[x.member_id] < giver_sort[y.member_id];
                     });
    s.fund_totals = sums.sorted();
    bool go_on = each(s);
    s = YearEndStatement{};
    givers.clear();
    giver_sort.clear();
    sums = FundSums{};
    return go_on;
  };
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    std::string kind = st->text(0), id = st->text(1);
    // A change of kind or id means the previous statement is complete. With rows A, A, B the third
    // row hands over A, then falls through to start B, so no row is lost.
    if (!s.kind.empty() && (kind != s.kind || id != s.id) && !finish()) return {};
    // An empty kind marks that no statement is being gathered, either at the first row or after
    // finish().
    if (s.kind.empty()) {
      s.kind = std::move(kind);
      s.id = std::move(id);
      s.name = st->text(3);
    }
    // The query selects only posted gifts and returns no status column, so the text is filled in
    // here.
    GiverLine l{st->text(4), st->text(5), st->text(6), st->text(9), st->int64(11), st->text(12), "POSTED"};
    givers[l.member_id] = l.member_name;
    giver_sort[l.member_id] = st->text(7);
    if (__builtin_add_overflow(s.total_cents, l.amount_cents, &s.total_cents)) return fail(kOverflow);
    if (!sums.add(st->text(8), l.fund_name, st->int64(10), l.amount_cents)) return fail(kOverflow);
    s.lines.push_back(std::move(l));
  }
  // No later row follows to close the last statement, so it is handed over here. The callback's
  // answer no longer matters. With no rows at all the callback is never called.
  if (!s.kind.empty()) finish();
  return {};
}

// Holds the whole run in memory; each_year_end_statement needs only one statement at a time.
std::expected<YearEndRun, std::string> year_end_statements(db::Db& conn, int32_t year, bool by_household) {
  auto run = year_end_head(conn, year, by_household);
  if (!run) return run;
  // The run is both the head being read and the place the copies go. That works because the head's
  // dates and grouping are bound to the query before the first callback, and adding statements
  // doesn't touch them.
  auto r = each_year_end_statement(conn, *run, [&](const YearEndStatement& s) {
    run->statements.push_back(s);
    return true;
  });
  if (!r) return fail(r.error());
  return run;
}

void write_json(JsonWriter& w, const DonorTotal& d) {
  w.begin_object();
  w.field("member_id", d.member_id);
  w.field("member_name", d.member_name);
  w.field("household_name", d.household_name);
  w.field("gift_count", d.gift_count);
  w.field("total_cents", d.total_cents);
  w.end_object();
}

// All lines belong to one member, so it uses the shared line writer, which has no giver on each
// line.
void write_json(JsonWriter& w, const MemberRangeStatement& s) {
  w.begin_object();
  w.field("member_id", s.member_id);
  w.field("member_name", s.member_name);
  w.field("from_date", s.from_date);
  w.field("to_date", s.to_date);
  write_statement_lines(w, s.lines);
  w.field("total_cents", s.total_cents);
  w.end_object();
}

void write_json(JsonWriter& w, const HouseholdStatement& s) {
  w.begin_object();
  w.field("household_id", s.household_id);
  w.field("household_name", s.household_name);
  w.field("from_date", s.from_date);
  w.field("to_date", s.to_date);
  write_members(w, s.members);
  write_lines(w, s.lines);
  write_fund_totals(w, s.fund_totals);
  w.field("total_cents", s.total_cents);
  w.end_object();
}

void write_json(JsonWriter& w, const StatementSettings& s) {
  w.begin_object();
  w.field("address", s.address);
  w.field("acknowledgment", s.acknowledgment);
  w.field("closing", s.closing);
  w.end_object();
}

// A run straight from year_end_head is written with an empty statements array.
void write_json(JsonWriter& w, const YearEndRun& r) {
  w.begin_object();
  w.field("year", r.year);
  w.field("from_date", r.from_date);
  w.field("to_date", r.to_date);
  w.field("by_household", r.by_household);
  w.field("church_name", r.church_name);
  w.key("settings");
  write_json(w, r.settings);
  w.key("statements");
  w.begin_array();
  // The period is not repeated in each statement; it stands once, on the run.
  for (const YearEndStatement& s : r.statements) {
    w.begin_object();
    w.field("kind", s.kind);
    w.field("id", s.id);
    w.field("name", s.name);
    write_members(w, s.members);
    write_lines(w, s.lines);
    write_fund_totals(w, s.fund_totals);
    w.field("total_cents", s.total_cents);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace reports
