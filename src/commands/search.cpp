/*
 * Answers member searches from a folded copy of the members held in memory, and reads a member's
 * payable pledges straight from the database. A search checks its limit, folds the query, takes
 * the cache's mutex, lets refresh reread the members if the ledger has moved on, and scans the
 * entries in their stored order. The pledge list keeps nothing between calls: SQL does the
 * filtering and sorting. Both hand results one at a time to the caller's callback and report
 * faults as sentences.
 */
#include "commands/search.h"

#include "db/schema.h"
#include "commands/columns.h"
#include "db/fold.h"
#include "lib/text.h"

namespace commands {

// The search stops at its limit, so this order also decides who is left out. Folded names come
// first, then the names as written, then the id, which leaves no ties. The LEFT JOIN keeps members
// without a household.
const char* const kSearchOrderSql =
    "SELECT m.id, m.first_name, m.last_name, m.household_id, h.name, m.email, m.phone, m.active "
    "FROM members m LEFT JOIN households h ON h.id = m.household_id "
    "ORDER BY m.active DESC, sf_fold(m.last_name), sf_fold(m.first_name), m.last_name, m.first_name, m.id";

// Household pledges are found by comparing household ids; for a member without one the comparison
// is with NULL and never true, so just the own pledges remain. A target of 3000 with 1200 paid
// stays, 1000 with 1000 paid drops out. Dates compare as text, which is date order for YYYY-MM-DD.
const char* const kMemberPledgesSql =
    "WITH me AS (SELECT id, household_id FROM members WHERE id = ?1), "
    "mine AS (SELECT p.id, p.member_id, m.first_name || ' ' || m.last_name AS owner, p.fund_id, p.label, "
    "p.target_cents, p.start_date, p.end_date, " SF_PLEDGE_PAID_SQL
    " AS paid, "
    "p.member_id = (SELECT id FROM me) AS own "
    "FROM pledges p JOIN members m ON m.id = p.member_id "
    "WHERE p.member_id = (SELECT id FROM me) "
    "OR (m.household_id IS NOT NULL AND m.household_id = (SELECT household_id FROM me))) "
    "SELECT id, member_id, owner, fund_id, label, target_cents, paid FROM mine WHERE target_cents > paid "
    "AND (end_date IS NULL OR end_date >= ?2) "
    "ORDER BY own DESC, owner, start_date DESC, id";

// Tests compare whole replies as text, so the order of the fields matters as well as their names.
void write_json(JsonWriter& w, const MemberMatch& m) {
  w.begin_object();
  w.field("id", m.id);
  w.field("first_name", m.first_name);
  w.field("last_name", m.last_name);
  w.field("household_id", m.household_id);
  w.field("household_name", m.household_name);
  w.field("email", m.email);
  w.field("phone", m.phone);
  w.field("active", m.active);
  w.end_object();
}

void write_json(JsonWriter& w, const MemberPledge& p) {
  w.begin_object();
  w.field("pledge_id", p.pledge_id);
  w.field("member_id", p.member_id);
  w.field("member_name", p.member_name);
  w.field("fund_id", p.fund_id);
  w.field("label", p.label);
  w.field("target_cents", p.target_cents);
  w.field("paid_cents", p.paid_cents);
  w.field("outstanding_cents", p.outstanding_cents);
  w.field("own", p.own);
  w.end_object();
}

// Works on bytes, so a single letter or any byte of an accented character refuses the query:
// "(555)" passes, "a5" fails at the "a", and "-" alone fails for want of a digit.
bool looks_like_phone(std::string_view q) {
  bool digit = false;
  for (char c : q) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != ' ' && c != '-' && c != '(' && c != ')' && c != '+' && c != '.')
      return false;
  }
  return digit;
}

namespace {

// SQLite changes this number when another connection commits, not for commits made on this one;
// those are what the cache's generation counter is for.
std::expected<int64_t, std::string> data_version(Held<db::Db>& conn) {
  auto st = db::prepare(*conn, "PRAGMA data_version");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  return *row ? st->int64(0) : int64_t{0};
}

// Reads every member into the cache unless it holds the ledger as it is.
std::expected<void, std::string> refresh(Held<db::Db>& conn, MemberSearchCache& cache) {
  auto version = data_version(conn);
  if (!version) return std::unexpected(version.error());
  // Read before the rows: a bump that arrives during the read leaves read_generation behind, so
  // the next search reads again instead of keeping stale entries.
  uint64_t generation = cache.generation.load();
  // The counters start at 1 and 0, so the first search always reads.
  if (cache.read_generation == generation && cache.data_version == *version) return {};
  auto st = db::prepare(*conn, kSearchOrderSql);
  if (!st) return fail(st.error());
  // Filled aside and moved into the cache after the whole read has succeeded. A failure part-way
  // leaves the old entries with their old marks, and the next search tries again.
  std::vector<MemberSearchCache::Entry> entries;
  auto read = each_row(*st, [&] {
    MemberSearchCache::Entry e;
    MemberMatch& m = e.member;
    assign_text(m.id, *st, 0);
    assign_text(m.first_name, *st, 1);
    assign_text(m.last_name, *st, 2);
    assign_opt_text(m.household_id, *st, 3);
    assign_opt_text(m.household_name, *st, 4);
    assign_opt_text(m.email, *st, 5);
    assign_opt_text(m.phone, *st, 6);
    m.active = st->int64(7) != 0;
    e.first = db::fold_text(m.first_name);
    e.last = db::fold_text(m.last_name);
    // Folded as one text so that a query may span both names, as "ann lee" does.
    e.full = db::fold_text(m.first_name + " " + m.last_name);
    if (m.email) e.email = db::fold_text(*m.email);
    if (m.phone) e.phone_digits = db::digits_of(*m.phone);
    entries.push_back(std::move(e));
  });
  if (!read) return read;
  cache.entries = std::move(entries);
  cache.read_generation = generation;
  cache.data_version = *version;
  return {};
}

// An empty part is found in any text, which is how an empty query lists everyone up to the limit.
bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

std::expected<void, std::string> search_members(Held<db::Db>& conn, MemberSearchCache& cache,
                                                std::string_view query, std::optional<int64_t> limit,
                                                const std::function<void(const MemberMatch&)>& each) {
  int64_t n = limit.value_or(kDefaultSearchLimit);
  if (n < 1 || n > kMaxSearchLimit)
    return fail("The number of results must be between 1 and " + std::to_string(kMaxSearchLimit) + ".");
  std::string folded = db::fold_text(trim_unicode(query));
  // "(555) 010" becomes "555010". For other queries this stays empty and the phone test below is
  // skipped; without that guard an empty string would match every number.
  std::string digits = looks_like_phone(folded) ? db::digits_of(folded) : std::string();
  // Held until the last callback returns. The mutex is not recursive, so `each` must not start
  // another search on the same cache.
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (auto r = refresh(conn, cache); !r) return r;
  for (const MemberSearchCache::Entry& e : cache.entries) {
    if (n == 0) break;
    bool match = holds(e.first, folded) || holds(e.last, folded) || holds(e.full, folded) ||
                 (e.member.email && holds(e.email, folded)) ||
                 (!digits.empty() && e.member.phone && holds(e.phone_digits, digits));
    if (!match) continue;
    each(e.member);
    --n;
  }
  return {};
}

std::expected<void, std::string> list_member_pledges(Held<db::Db>& conn, const std::string& member_id,
                                                     const std::string& today,
                                                     const std::function<void(const MemberPledge&)>& each) {
  {
    // An unknown member would otherwise give an empty list, just like a member with nothing left
    // to pay.
    auto st = db::prepare(*conn, "SELECT 1 FROM members WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, member_id);
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail("Member not found.");
  }
  auto st = db::prepare(*conn, kMemberPledgesSql);
  if (!st) return fail(st.error());
  st->bind(1, member_id);
  st->bind(2, today);
  // One object is refilled for each row, so a callback that keeps a pledge must copy it. Every
  // field is set again below, leaving nothing over from the previous row.
  MemberPledge p;
  return each_row(*st, [&] {
    assign_text(p.pledge_id, *st, 0);
    assign_text(p.member_id, *st, 1);
    assign_text(p.member_name, *st, 2);
    assign_text(p.fund_id, *st, 3);
    assign_text(p.label, *st, 4);
    p.target_cents = st->int64(5);
    p.paid_cents = st->int64(6);
    // Above 0 without a clamp, because the query returns only rows whose target exceeds the paid
    // sum: 3000 - 1200 = 1800.
    p.outstanding_cents = p.target_cents - p.paid_cents;
    p.own = p.member_id == member_id;
    each(p);
  });
}

}  // namespace commands
