/*
 * Builds SQLite ledgers filled with made-up church data for the benchmarks and keeps them on disk
 * for reuse. cached_ledger returns the file for a gift count, or has generate_ledger make it:
 * schema and default funds first, then fill's rows in one transaction, then the query indexes, and
 * last a rename to the final name. The random choices in fill come from one generator seeded by
 * the shape, so the order of the draws is part of the contents. Bound text is not copied, so
 * values must live until their row is written; short-lived ones are parked in a shared list that
 * run empties.
 */
#include "ledger_generator.h"

#include <chrono>
#include <deque>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "commands/contributions.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "lib/auth.h"
#include "lib/clock.h"

namespace bench {

namespace {

// Bump when the generated contents change, so cached files are rebuilt.
constexpr int kGeneratorVersion = 1;

// The standard fixes the output of mt19937_64 but not that of the std distributions, so the
// helpers do their own arithmetic and turn the same draws into the same values with any library.
struct Rng {
  std::mt19937_64 engine;
  explicit Rng(uint64_t seed) : engine(seed) {}
  uint64_t next() { return engine(); }
  // The top 53 bits, as many as a double holds exactly, scaled by 2^-53. The result is at least 0
  // and always below 1, so chance(0) never holds and chance(1) always does.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // A value from 0 to n - 1; n must be above 0, as it is the divisor.
  int64_t below(int64_t n) { return static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }
  bool chance(double p) { return unit() < p; }
  template <class T, size_t N>
  const T& pick(const T (&items)[N]) {
    // Entries are equally likely, so a value listed more than once in the array is drawn more
    // often.
    return items[below(N)];
  }
};

// An id in UUID form made from two draws of the seeded generator, so ids repeat with the seed.
std::string uuid(Rng& r) {
  uint64_t hi = r.next(), lo = r.next();
  // Bits 12 to 15 of `hi` are the first digit of the third group, which thus always reads 4.
  hi = (hi & ~0xF000ull) | 0x4000ull;                  // version 4
  // Sets the top two bits of `lo`, so the fourth group starts with 8, 9, a or b.
  lo = (lo & ~(0xC000ull << 48)) | (0x8000ull << 48);  // variant 10
  // 32 digits, 4 hyphens and the closing zero.
  char buf[37];
  std::snprintf(
      buf, sizeof buf, "%08llx-%04llx-%04llx-%04llx-%012llx", static_cast<unsigned long long>(hi >> 32),
      static_cast<unsigned long long>((hi >> 16) & 0xFFFF), static_cast<unsigned long long>(hi & 0xFFFF),
      static_cast<unsigned long long>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return buf;
}

// Year first and padded with zeros (2024-03-07), so that comparing the texts compares the dates.
std::string date_text(std::chrono::sys_days d) {
  std::chrono::year_month_day ymd(d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

const char* const kFirstNames[] = {
    "Ada",     "Abigail",   "Benjamin", "Beatrice", "Caleb",  "Chloe",  "Daniel",  "Deborah", "Elijah",
    "Esther",  "Felix",     "Grace",    "Gabriel",  "Hannah", "Isaac",  "Irene",   "Jacob",   "Joanna",
    "Joseph",  "Judith",    "Kofi",     "Lydia",    "Luke",   "Miriam", "Matthew", "Naomi",   "Nathan",
    "Olivia",  "Peter",     "Phoebe",   "Rachel",   "Reuben", "Ruth",   "Samuel",  "Sarah",   "Simon",
    "Tabitha", "Thomas",    "Timothy",  "Zoe",      "Émile",  "Chiara", "Jürgen",  "Siobhán", "Mei",
    "Aroha",   "Oluwaseun", "Priya",    "José",     "Ngozi"};
const char* const kLastNames[] = {
    "Adams",   "Baker",   "Brown",  "Campbell", "Clarke",    "Davies",   "Edwards",      "Evans",
    "Fischer", "Garcia",  "Green",  "Hall",     "Harris",    "Hughes",   "Jackson",      "Johnson",
    "Jones",   "King",    "Lee",    "Lewis",    "Martin",    "Miller",   "Moore",        "Morgan",
    "Nguyen",  "Okafor",  "Owen",   "Parker",   "Patel",     "Phillips", "Roberts",      "Robinson",
    "Scott",   "Smith",   "Taylor", "Thomas",   "Turner",    "Walker",   "White",        "Williams",
    "Wilson",  "Wright",  "Young",  "Müller",   "Øvergaard", "de Souza", "van der Berg", "O'Neill",
    "MacLeod", "Kowalski"};
const char* const kFundNames[] = {
    "Building",       "Benevolence",     "Youth",   "Children", "Music",
    "Food Bank",      "Outreach",        "Radio",   "Camp",     "Scholarships",
    "Seminary",       "Disaster Relief", "Library", "Media",    "Women's Ministry",
    "Men's Ministry", "Pastoral Care"};
// The repeats are weights for Rng::pick: 4 in 10 gifts are CASH, 3 CHEQUE, 2 CARD and 1 TRANSFER.
const char* const kMethods[] = {"CASH",   "CASH",   "CASH", "CASH", "CHEQUE",
                                "CHEQUE", "CHEQUE", "CARD", "CARD", "TRANSFER"};
const char* const kVoidReasons[] = {"Entered twice", "Cheque returned", "Wrong member", "Wrong amount"};

// Positions in fill's `members` and `funds` vectors, not database ids. The pledge's own id sits at
// the same position in pledge_ids.
struct Pledge {
  int member;
  int fund;
};

// Texts made for a row's parameters, kept until the row is written: the
// statements bind text without copying it.
std::deque<std::string> g_row_texts;
// Returns a view that holds until the next run. Appending to a deque leaves its elements in place,
// so earlier views of the same row stay good; a vector could move them.
std::string_view keep(std::string text) { return g_row_texts.emplace_back(std::move(text)); }

// Writes the bound row and makes the statement ready for the next one. The texts are dropped only
// after the statement is done with them. They are shared by all statements, so finish one row
// before binding kept texts for another: running the first would clear the second's.
db::Result<> run(db::Stmt& st) {
  auto r = st.run();
  st.reset();
  g_row_texts.clear();
  return r;
}

std::unexpected<std::string> fail(const std::string& what, const std::string& why) {
  return std::unexpected(what + ": " + why);
}

// Inserts parents before children (funds, households, members, pledges, gifts, audit entries), as
// foreign keys are switched on. Expects the schema and default funds to be there and a transaction
// to be open; on an error it just returns, and the caller discards the file. Adding or moving a
// random draw changes the rows after it, which calls for a new kGeneratorVersion.
std::expected<LedgerFacts, std::string> fill(db::Db& conn, const LedgerShape& shape) {
  using namespace std::chrono;
  Rng rng(shape.seed);
  LedgerFacts facts;
  // Both ends count: 10 years ending in 2025 start in 2016.
  facts.first_year = shape.last_year - shape.years + 1;
  facts.last_year = shape.last_year;
  const sys_days first_day = year{facts.first_year} / January / 1;
  const sys_days last_day = year{facts.last_year} / December / 31;
  // The 1 is added because the last day belongs to the span: a single common year gives 365, not
  // 364.
  const int64_t span_days = (last_day - first_day).count() + 1;
  // A timestamp the given number of milliseconds after the start of the day.
  auto stamp = [](sys_days day, int64_t offset_ms) {
    return format_iso(Instant(day) + milliseconds(offset_ms));
  };

  // The church profile, when asked for.
  if (shape.church_name && shape.admin_pin) {
    // `hash` stays in scope until the row is written, as the statement is given only a view of it.
    auto hash = auth::hash_pin(*shape.admin_pin);
    if (!hash) return fail("church profile", hash.error());
    auto st = db::prepare(
        conn, "INSERT INTO church_profile (id, name, admin_pin_hash, created_at) VALUES (1, ?1, ?2, ?3)");
    if (!st) return fail("church profile", st.error());
    st->bind(1, std::string_view(*shape.church_name));
    st->bind(2, std::string_view(*hash));
    st->bind(3, keep(stamp(first_day, 0)));
    if (auto r = run(*st); !r) return fail("church profile", r.error());
  }

  // Funds: the three defaults (already seeded) and the rest after them.
  std::vector<std::string> funds = {"fund_tithe", "fund_offering", "fund_missions"};
  {
    auto st = db::prepare(conn, "INSERT INTO funds (id, name, sort_order) VALUES (?1, ?2, ?3)");
    if (!st) return fail("funds", st.error());
    // Starts after the three defaults, so i = 3 becomes fund_04 with sort_order 3.
    for (int i = 3; i < shape.funds; ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "fund_%02d", i + 1);
      std::string name = kFundNames[(i - 3) % std::size(kFundNames)];
      // Once the 17 names are used up they repeat with a number: i = 20 gives "Building 21".
      if (i - 3 >= static_cast<int>(std::size(kFundNames))) name += " " + std::to_string(i + 1);
      st->bind(1, std::string_view(id));
      st->bind(2, std::string_view(name));
      st->bind(3, int64_t{i});
      if (auto r = run(*st); !r) return fail("funds", r.error());
      funds.push_back(id);
    }
  }

  std::vector<std::string> households;
  {
    auto st = db::prepare(
        conn, "INSERT INTO households (id, name, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)");
    if (!st) return fail("households", st.error());
    for (int i = 0; i < shape.households; ++i) {
      households.push_back(uuid(rng));
      std::string name = std::string(rng.pick(kLastNames)) + " family";
      st->bind(1, std::string_view(households.back()));
      st->bind(2, std::string_view(name));
      // Created within the first quarter of the span, at a random time of day.
      st->bind(3, keep(stamp(first_day + days(rng.below(span_days / 4)), rng.below(86'400'000))));
      if (auto r = run(*st); !r) return fail("households", r.error());
    }
  }

  std::vector<std::string> members;
  {
    auto st =
        db::prepare(conn,
                    "INSERT INTO members (id, household_id, first_name, last_name, email, phone, active, "
                    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
    if (!st) return fail("members", st.error());
    // Three quarters of the members, rounded down: 10 members give 7. Without households it is 0,
    // which also keeps the modulo below from dividing by zero.
    const int in_households = shape.households ? shape.members * 3 / 4 : 0;
    for (int i = 0; i < shape.members; ++i) {
      members.push_back(uuid(rng));
      std::string first = rng.pick(kFirstNames), last = rng.pick(kLastNames);
      st->bind(1, std::string_view(members.back()));
      // Dealt out in turn: with 4 households and 12 members, 9 are placed, and members 0, 4 and 8
      // share the first household.
      if (i < in_households)
        st->bind(2, std::string_view(households[i % households.size()]));
      else
        st->bind_null(2);
      st->bind(3, std::string_view(first));
      st->bind(4, std::string_view(last));
      // Some optional columns are left null, so queries and replies meet both cases.
      if (rng.chance(0.7))
        st->bind(5, keep("member" + std::to_string(i) + "@example.org"));
      else
        st->bind_null(5);
      if (rng.chance(0.5))
        st->bind(6, keep("+1 555 01" + std::to_string(10000 + i)));
      else
        st->bind_null(6);
      st->bind(7, int64_t{rng.chance(0.92) ? 1 : 0});
      st->bind(8, keep(stamp(first_day + days(rng.below(span_days / 2)), rng.below(86'400'000))));
      if (auto r = run(*st); !r) return fail("members", r.error());
    }
  }

  std::vector<std::string> pledge_ids;
  std::vector<Pledge> pledges;
  {
    auto st =
        db::prepare(conn,
                    "INSERT INTO pledges (id, member_id, fund_id, label, target_cents, start_date, end_date, "
                    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
    if (!st) return fail("pledges", st.error());
    for (int i = 0; i < shape.pledges; ++i) {
      // Half the pledges go to fund 2, fund_missions, and the others to any fund, that one
      // included. Inside braces the member is drawn before the fund, by the rules of the language.
      Pledge p{static_cast<int>(rng.below(shape.members)),
               rng.chance(0.5) ? 2 : static_cast<int>(rng.below(static_cast<int64_t>(funds.size())))};
      int y = facts.first_year + static_cast<int>(rng.below(shape.years));
      pledge_ids.push_back(uuid(rng));
      pledges.push_back(p);
      st->bind(1, std::string_view(pledge_ids.back()));
      st->bind(2, std::string_view(members[p.member]));
      st->bind(3, std::string_view(funds[p.fund]));
      st->bind(4, keep("Pledge " + std::to_string(y)));
      // From 10,000 to 499,000 cents, in steps of 1,000.
      st->bind(5, int64_t{(10 + rng.below(490)) * 1000});
      st->bind(6, keep(date_text(year{y} / January / 1)));
      // One pledge in five, on average, has no end date.
      if (rng.chance(0.8))
        st->bind(7, keep(date_text(year{y} / December / 31)));
      else
        st->bind_null(7);
      st->bind(8, keep(stamp(year{y} / January / 1, rng.below(86'400'000))));
      if (auto r = run(*st); !r) return fail("pledges", r.error());
    }
  }

  // The two statements are prepared once and reused for all gifts, which saves parsing the SQL
  // again for each row.
  auto gift =
      db::prepare(conn,
                  "INSERT INTO contributions (id, member_id, fund_id, pledge_id, amount_cents, gift_date, "
                  "method, memo, status, voided_at, void_reason, created_at, updated_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  if (!gift) return fail("contributions", gift.error());
  auto audit = db::prepare(conn,
                           "INSERT INTO contribution_audit (id, contribution_id, action, actor, detail_json, "
                           "created_at) VALUES (?1, ?2, ?3, 'admin', ?4, ?5)");
  if (!audit) return fail("audit", audit.error());
  std::vector<int64_t> gifts_per_member(members.size(), 0);
  // i * span_days / contributions spreads the gifts evenly: with 1,000 gifts over 365 days, gift 0
  // falls on day 0 and gift 999 on day 364, never past the last day. With no gifts the loop is not
  // entered, so nothing is divided by zero.
  for (int64_t i = 0; i < shape.contributions; ++i) {
    // Gifts are recorded in date order, a few hours after the day's services.
    sys_days day = first_day + days(i * span_days / shape.contributions);
    // From 17:00 up to just before 21:00. Dates rise with i, but times within one day do not.
    int64_t offset_ms = 17 * 3'600'000 + rng.below(4 * 3'600'000);
    std::string id = uuid(rng);
    // Positions in `members` and `funds`, set by one of the two branches below. Without a pledge,
    // raising the draw to the power 1.5 favours low positions: 0.25 becomes 0.125, which is member
    // 125 of 1,000. The draw is below 1, so the position stays in range.
    int member, fund;
    std::optional<std::string> pledge;
    // A pledged gift takes member and fund from its pledge, so the three always agree. With no
    // pledges the test stops before drawing a number.
    if (!pledges.empty() && rng.chance(shape.pledged_ratio)) {
      int64_t p = rng.below(static_cast<int64_t>(pledges.size()));
      member = pledges[p].member;
      fund = pledges[p].fund;
      pledge = pledge_ids[p];
    } else {
      // Some members give far more often than others.
      member = static_cast<int>(static_cast<double>(members.size()) * std::pow(rng.unit(), 1.5));
      // 60% go to the first fund, 25% to the second, 8% to the third, and the last 7% to any fund,
      // the first three included.
      double u = rng.unit();
      fund = u < 0.6    ? 0
             : u < 0.85 ? 1
             : u < 0.93 ? 2
                        : static_cast<int>(rng.below(static_cast<int64_t>(funds.size())));
    }
    // Counts voided gifts too, as busiest_member in ledger_bench does.
    ++gifts_per_member[member];
    // Mostly round sums, multiples of 500 cents from 500 to 100,000; the others are any amount
    // from 100 to 100,099 cents.
    int64_t amount = rng.chance(0.7) ? (1 + rng.below(200)) * 500 : 100 + rng.below(100'000);
    std::string date = date_text(day);
    std::string created = stamp(day, offset_ms);
    bool voided = rng.chance(shape.void_ratio);
    // Declared outside the branch because both statements get views of them, and the VOID entry is
    // written last.
    std::string voided_at, reason;
    gift->bind(1, std::string_view(id));
    gift->bind(2, std::string_view(members[member]));
    gift->bind(3, std::string_view(funds[fund]));
    gift->bind(4, pledge);
    gift->bind(5, amount);
    gift->bind(6, std::string_view(date));
    gift->bind(7, std::string_view(rng.pick(kMethods)));
    if (rng.chance(0.1))
      gift->bind(8, keep("Envelope " + std::to_string(1 + rng.below(500))));
    else
      gift->bind_null(8);
    if (voided) {
      // Voided 1 to 720 whole hours after it was recorded, so never before its creation.
      voided_at = stamp(day, offset_ms + (1 + rng.below(30 * 24)) * 3'600'000);
      reason = rng.pick(kVoidReasons);
      gift->bind(9, std::string_view("VOIDED"));
      gift->bind(10, std::string_view(voided_at));
      gift->bind(11, std::string_view(reason));
      // updated_at follows the last change: the time of voiding here, the time of creation for a
      // posted gift.
      gift->bind(13, std::string_view(voided_at));
      ++facts.voided;
    } else {
      gift->bind(9, std::string_view("POSTED"));
      // Set to null outright, so that a reused statement cannot carry over the values of a voided
      // gift.
      gift->bind_null(10);
      gift->bind_null(11);
      gift->bind(13, std::string_view(created));
    }
    gift->bind(12, std::string_view(created));
    // Written before the audit texts are kept, since this call empties the shared list.
    if (auto r = run(*gift); !r) return fail("contributions", r.error());

    audit->bind(1, keep(uuid(rng)));
    audit->bind(2, std::string_view(id));
    audit->bind(3, std::string_view("CREATE"));
    // The detail text comes from the command code's own helper, so it does not have to be spelled
    // out again here.
    audit->bind(4, keep(commands::create_detail(amount, date)));
    audit->bind(5, keep(stamp(day, offset_ms + 2)));
    if (auto r = run(*audit); !r) return fail("audit", r.error());
    ++facts.audit_entries;
    // A voided gift has two entries, CREATE and VOID, so 1,000 gifts with 20 voided make 1,020
    // audit entries.
    if (voided) {
      audit->bind(1, keep(uuid(rng)));
      audit->bind(2, std::string_view(id));
      audit->bind(3, std::string_view("VOID"));
      audit->bind(4, keep(commands::void_detail(reason)));
      audit->bind(5, std::string_view(voided_at));
      if (auto r = run(*audit); !r) return fail("audit", r.error());
      ++facts.audit_entries;
    }
  }
  facts.contributions = shape.contributions;
  // A strict comparison, so among equals the member created first wins.
  for (size_t m = 0; m < members.size(); ++m)
    if (gifts_per_member[m] > facts.busiest_member_gifts) {
      facts.busiest_member_gifts = gifts_per_member[m];
      facts.busiest_member = members[m];
    }
  return facts;
}

}  // namespace

// Fills FILE.partial and renames it at the end, so the final name never shows a half-filled
// ledger; cached_ledger relies on this when it takes an existing file as finished. The shape is
// checked first because fill divides by some of its counts and expects the three default funds.
std::expected<LedgerFacts, std::string> generate_ledger(const std::filesystem::path& path,
                                                        const LedgerShape& shape) {
  if (shape.members < 1 || shape.funds < 3 || shape.years < 1 || shape.households < 0 || shape.pledges < 0 ||
      shape.contributions < 0)
    return std::unexpected(std::string("generate_ledger: at least one member, three funds and one year"));
  std::filesystem::path partial = path;
  partial += ".partial";
  std::error_code ec;
  // Clears what an interrupted run may have left. A stale journal has to go as well, since SQLite
  // could try to play it back into the new file.
  std::filesystem::remove(partial, ec);
  std::filesystem::remove(std::filesystem::path(partial.string() + "-journal"), ec);
  if (!path.parent_path().empty()) std::filesystem::create_directories(path.parent_path(), ec);

  // Declared outside the block, whose end closes the connection before the file is renamed.
  std::expected<LedgerFacts, std::string> facts;
  {
    auto conn = db::open(partial.string());
    if (!conn) return fail(partial.string(), conn.error());
    // A scratch file being filled: no journal, no syncing, a large page cache.
    if (auto r = db::exec(*conn,
                          "PRAGMA foreign_keys = ON; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
                          "PRAGMA cache_size = -262144;");
        !r)
      return fail("settings", r.error());
    // The tables must exist before the default funds can be inserted, and fill needs both.
    if (auto r = db::apply_migrations(*conn); !r) return fail("migrations", r.error());
    if (auto r = db::ensure_default_funds(*conn); !r) return fail("default funds", r.error());
    // One transaction around all rows, instead of a commit for each insert.
    db::Transaction tx(*conn);
    if (auto r = tx.begin(); !r) return fail("begin", r.error());
    facts = fill(*conn, shape);
    // With journal_mode OFF, SQLite keeps nothing to restore from, so the file itself is thrown
    // away. The connection is closed first.
    if (!facts) {
      tx.rollback();
      *conn = db::Db();  // closes the file
      std::filesystem::remove(partial, ec);
      return facts;
    }
    if (auto r = tx.commit(); !r) return fail("commit", r.error());
    // Built after the load: sorting once beats updating them row by row.
    if (auto r = db::ensure_query_indexes(*conn); !r) return fail("query indexes", r.error());
  }
  // Both names are in the same directory, so this is a plain rename and not a copy.
  std::filesystem::rename(partial, path, ec);
  if (ec) return fail(path.string(), ec.message());
  return facts;
}

// The default shape with only the number of gifts changed.
std::expected<LedgerFacts, std::string> generate_ledger(const std::filesystem::path& path,
                                                        int64_t contributions) {
  LedgerShape shape;
  shape.contributions = contributions;
  return generate_ledger(path, shape);
}

// SF_BENCH_DIR when set and not empty, otherwise a path relative to the working directory. An
// error in creating it is not reported here.
std::filesystem::path bench_dir() {
  const char* env = std::getenv("SF_BENCH_DIR");
  std::filesystem::path dir =
      env && *env ? std::filesystem::path(env) : std::filesystem::path("build/bench-data");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// The name holds only the generator version and the gift count, such as ledger-g1-100000.sqlite. A
// change to the defaults in LedgerShape therefore also needs a new version, or the old file is
// found and used.
std::expected<std::filesystem::path, std::string> cached_ledger(const std::filesystem::path& dir,
                                                                int64_t contributions) {
  std::filesystem::path path = dir / ("ledger-g" + std::to_string(kGeneratorVersion) + "-" +
                                      std::to_string(contributions) + ".sqlite");
  if (std::filesystem::exists(path)) return path;
  auto facts = generate_ledger(path, contributions);
  if (!facts) return std::unexpected(facts.error());
  return path;
}

}  // namespace bench
