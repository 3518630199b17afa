// Online import at scale: an export of 2,000 households, 5,000 people, 20
// funds, 500 pledges and 200,000 contributions in 1,000 batches. Times the
// preview, the import into an empty ledger and the import again with replace,
// each beside its floor measured in the same run: parsing the same text alone,
// and writing the same rows with plain prepared statements in one transaction.
// Each figure is the best of several runs. Scratch files go to $SF_BENCH_DIR.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "app/bridge.h"
#include "lib/crypto.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "app/startup.h"
#include "online_import/online_import.h"

namespace {

// The people and gifts pick their household, person and fund by index below these counts, so a
// count of zero here would make a pick divide by zero.
constexpr int kHouseholds = 2000, kPeople = 5000, kFunds = 20, kPledges = 500;
// 1,000 batches of 200 gives the 200,000 gifts. The preview and import runs compare their counts
// with the gifts generated, not with a fixed number.
constexpr int kBatches = 1000, kPerBatch = 200;
constexpr int kRuns = 3;

struct Household {
  std::string id, name;
};
// One expected member row. The household id must be that of a household generated earlier, and
// email and phone stay empty for part of the people.
struct Person {
  std::string id, household_id, first, last;
  std::optional<std::string> email, phone;
  bool active;
};
struct Fund {
  std::string id, name;
};
// One expected contribution row. The fund holds the fund's own id even where the export names a
// category instead, the date is a plain day, and the amount is in cents.
struct Gift {
  std::string id, person, fund, date, method;
  std::optional<std::string> memo;
  int64_t amount;
};
// One expected pledge row. The label is written to the export as notes, and the target is in
// cents.
struct Pledge {
  std::string id, person, fund, label, start, end;
  int64_t target;
};

// The export text and the rows it should give.
struct Export {
  std::string text;
  std::vector<Household> households;
  std::vector<Person> people;
  std::vector<Fund> funds;
  std::vector<Gift> gifts;
  std::vector<Pledge> pledges;
};

// Builds the id from the number alone, so a reference can be made again without a lookup. The
// multiplication wraps modulo 2^32, and the number in the last group keeps ids of one kind
// distinct: id_of("hh", 1) gives "hh-9e3779b1-4001-8007-000000000001". The longest kind used,
// "pledge", makes 38 characters, well within the buffer.
std::string id_of(const char* kind, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s-%08x-4%03x-8%03x-%012d", kind, n * 2654435761u, n % 4096, (n * 7) % 4096,
                n);
  return buf;
}

// Writes the JSON and collects the matching rows in the same loops, so the two cannot drift apart.
// The fixed seed makes the output repeatable, but the picks share one random stream: adding,
// removing or moving a pick changes the values drawn after it.
Export generate() {
  Export ex;
  std::mt19937_64 rng(42);
  // Gives 0 to n-1, and n must be positive. A plain remainder is used because the standard
  // distributions may give different numbers in different libraries.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  const char* surnames[] = {"Smith",  "Okafor",   "García",    "Nguyen",
                            "Müller", "Kowalski", "Johansson", "Tanaka"};
  const char* firsts[] = {"Ann", "Bob", "Chidi", "Dana", "Élodie", "Femi", "Grace", "Hiro", "Ines", "Jon"};
  const char* methods[] = {"CASH", "CHECK", "CARD", "ONLINE"};

  JsonWriter w;
  w.begin_object();
  w.field("id", "org-online-0001");
  w.field("name", "Grace Chapel (online)");
  w.key("households");
  w.begin_array();
  for (int i = 0; i < kHouseholds; ++i) {
    Household h{id_of("hh", i), std::string(surnames[i % 8]) + " household " + std::to_string(i)};
    w.begin_object();
    w.field("id", h.id);
    w.field("name", h.name);
    w.end_object();
    // The move comes last because it empties the local copy, which the writer still needed above.
    ex.households.push_back(std::move(h));
  }
  w.end_array();
  w.key("people");
  w.begin_array();
  for (int i = 0; i < kPeople; ++i) {
    // Households are picked at random, so some get several people and others may get none. The
    // first name changes with each person and the surname after every ten, so full names repeat
    // after 80 people; person 85 is Femi Smith. One in 17 is inactive, starting with person 0.
    Person p{id_of("pp", i), ex.households[static_cast<size_t>(pick(kHouseholds))].id,
             firsts[i % 10], surnames[(i / 10) % 8],
             std::nullopt,   std::nullopt,
             i % 17 != 0};
    // The steps of 3 and 4 give people with both contacts, one or neither: person 12 has both,
    // person 3 only an email, person 4 only a phone, person 1 none.
    if (i % 3 == 0) p.email = "member" + std::to_string(i) + "@example.org";
    if (i % 4 == 0) p.phone = "555-" + std::to_string(1000 + i % 9000);
    w.begin_object();
    w.field("id", p.id);
    w.field("householdId", p.household_id);
    w.field("firstName", p.first);
    w.field("lastName", p.last);
    w.field("email", p.email);
    w.field("phone", p.phone);
    w.field("active", p.active);
    w.field("createdAt", "2022-01-01T00:00:00Z");  // ignored by the import
    w.end_object();
    ex.people.push_back(std::move(p));
  }
  w.end_array();
  w.key("funds");
  w.begin_array();
  for (int i = 0; i < kFunds; ++i) {
    Fund f{id_of("fund", i), "Fund " + std::to_string(i)};
    w.begin_object();
    w.field("id", f.id);
    w.field("name", f.name);
    w.end_object();
    ex.funds.push_back(std::move(f));
  }
  w.end_array();
  w.key("givingCategories");
  w.begin_array();
  // Category i belongs to fund i. The gifts and pledges below rely on this pairing when they name
  // a category in place of a fund.
  for (int i = 0; i < kFunds; ++i) {
    w.begin_object();
    w.field("id", id_of("cat", i));
    w.field("fundId", ex.funds[static_cast<size_t>(i)].id);
    w.end_object();
  }
  w.end_array();
  w.key("contributionBatches");
  w.begin_array();
  // Counts on across batches and does not restart, which keeps gift ids unique over the whole
  // export.
  int n = 0;
  for (int b = 0; b < kBatches; ++b) {
    char date[32];
    // Days stop at 28 so that each month has the same length and no date is invalid; a year then
    // takes 336 batches. Batch 0 falls on 2020-01-01, and batch 999 on 2022-12-20 (999 / 336 = 2,
    // 35 % 12 = 11, 999 % 28 = 19).
    std::snprintf(date, sizeof date, "20%02d-%02d-%02dT10:00:00Z", 20 + b / 336, 1 + (b / 28) % 12,
                  1 + b % 28);
    w.begin_object();
    w.field("id", id_of("batch", b));
    w.field("date", date);
    w.key("contributions");
    w.begin_array();
    for (int k = 0; k < kPerBatch; ++k, ++n) {
      // Drawn before the row is built because both the fund id and the category id further down
      // need the same number.
      int f = pick(kFunds);
      // The date is cut to its first ten characters, so the row holds the day without the time.
      // Amounts run from 100 to 100,099 cents.
      Gift g{id_of("gift", n),
             ex.people[static_cast<size_t>(pick(kPeople))].id,
             ex.funds[static_cast<size_t>(f)].id,
             std::string(date, 10),
             methods[n % 4],
             std::nullopt,
             100 + pick(100000)};
      if (n % 5 == 0) g.memo = "Memo for gift " + std::to_string(n);
      w.begin_object();
      w.field("id", g.id);
      w.field("personId", g.person);
      // Even gifts name their fund directly and odd ones only a category, so both ways to a fund
      // are covered. The method also follows the gift number, which leaves CASH and CARD on the
      // direct gifts and CHECK and ONLINE on the others.
      if (n % 2 == 0)
        w.field("fundId", g.fund);
      else
        w.field("categoryId", id_of("cat", f));
      w.field("amountCents", g.amount);
      w.field("type", g.method);
      w.field("memo", g.memo);
      w.end_object();
      ex.gifts.push_back(std::move(g));
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("pledges");
  w.begin_array();
  for (int i = 0; i < kPledges; ++i) {
    int f = pick(kFunds);
    // Pledges reach their fund through the category only. The start date is exported with a time
    // and the end date without one, while the row keeps a plain day for both.
    Pledge p{id_of("pledge", i),
             ex.people[static_cast<size_t>(pick(kPeople))].id,
             ex.funds[static_cast<size_t>(f)].id,
             "Pledge " + std::to_string(i),
             "2024-01-01",
             "2024-12-31",
             10000 + pick(1000000)};
    w.begin_object();
    w.field("id", p.id);
    w.field("personId", p.person);
    w.field("categoryId", id_of("cat", f));
    w.field("amountCents", p.target);
    w.field("notes", p.label);
    w.field("startDate", p.start + "T00:00:00Z");
    w.field("endDate", p.end);
    w.end_object();
    ex.pledges.push_back(std::move(p));
  }
  w.end_array();
  w.key("events");
  w.begin_array();
  w.end_array();
  w.end_object();
  // Taken only after the outermost object is closed; the writer is not used again.
  ex.text = std::move(w.out);
  return ex;
}

// Ends the process at once on a failure, so callers can go on as if the step had worked. An exit
// does not run the destructors of local objects, so the scratch ledger may be left behind;
// fresh_ledger removes it on the next run.
void check(const db::Result<>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "online_import_bench: %s: %s\n", what, r.error().message.c_str());
    std::exit(1);
  }
}

// The floor for the writes: the same rows with plain prepared INSERTs in one transaction.
void plain_inserts(db::Db& db, const Export& ex, bool empty_first) {
  // Read once, so the rows share one timestamp and the floor does not pay for formatting the time
  // per row.
  const std::string now = now_iso();
  db::Transaction tx(db);
  check(tx.begin(), "begin");
  // Rows that point at others go first: contributions carry pledge and member ids, pledges carry
  // member ids, members carry household ids. Funds are kept, which the fund insert below allows
  // for.
  if (empty_first)
    check(db::exec(db,
                   "DELETE FROM contribution_audit; DELETE FROM contributions; DELETE FROM pledges; "
                   "DELETE FROM members; DELETE FROM households;"),
          "delete");
  // A failed prepare ends the process inside check, with the SQL as the label, so the statement is
  // only taken out when it exists.
  auto prep = [&](const char* sql) {
    auto s = db::prepare(db, sql);
    if (!s) check(std::unexpected(s.error()), sql);
    return std::move(*s);
  };
  db::Stmt h = prep("INSERT INTO households (id, name, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)");
  for (const Household& x : ex.households) {
    h.bind(1, std::string_view(x.id));
    h.bind(2, std::string_view(x.name));
    h.bind(3, std::string_view(now));
    check(h.run(), "household");
    // SQLite refuses new bindings on a statement that has run until it is reset, so each loop ends
    // this way.
    h.reset();
  }
  db::Stmt m = prep(
      "INSERT INTO members (id, household_id, first_name, last_name, email, phone, active, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
  for (const Person& x : ex.people) {
    m.bind(1, std::string_view(x.id));
    m.bind(2, std::string_view(x.household_id));
    m.bind(3, std::string_view(x.first));
    m.bind(4, std::string_view(x.last));
    m.bind(5, x.email);
    m.bind(6, x.phone);
    m.bind(7, int64_t{x.active ? 1 : 0});
    m.bind(8, std::string_view(now));
    check(m.run(), "member");
    m.reset();
  }
  // Funds survive the delete above, so on a second load their ids are already there and the insert
  // skips them instead of failing.
  db::Stmt f = prep("INSERT OR IGNORE INTO funds (id, name, sort_order) VALUES (?1, ?2, ?3)");
  int64_t pos = 0;
  for (const Fund& x : ex.funds) {
    f.bind(1, std::string_view(x.id));
    f.bind(2, std::string_view(x.name));
    f.bind(3, pos++);
    check(f.run(), "fund");
    f.reset();
  }
  // No gift is tied to a pledge, so the gifts can go in before the pledges. No audit rows are
  // written, so the floor does not include that work.
  db::Stmt c = prep(
      "INSERT INTO contributions (id, member_id, fund_id, pledge_id, amount_cents, gift_date, method, "
      "memo, status, created_at, updated_at) VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6, ?7, 'POSTED', ?8, ?8)");
  for (const Gift& x : ex.gifts) {
    c.bind(1, std::string_view(x.id));
    c.bind(2, std::string_view(x.person));
    c.bind(3, std::string_view(x.fund));
    c.bind(4, x.amount);
    c.bind(5, std::string_view(x.date));
    c.bind(6, std::string_view(x.method));
    c.bind(7, x.memo);
    c.bind(8, std::string_view(now));
    check(c.run(), "contribution");
    c.reset();
  }
  db::Stmt p = prep(
      "INSERT INTO pledges (id, member_id, fund_id, label, target_cents, start_date, end_date, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
  for (const Pledge& x : ex.pledges) {
    p.bind(1, std::string_view(x.id));
    p.bind(2, std::string_view(x.person));
    p.bind(3, std::string_view(x.fund));
    p.bind(4, std::string_view(x.label));
    p.bind(5, x.target);
    p.bind(6, std::string_view(x.start));
    p.bind(7, std::string_view(x.end));
    p.bind(8, std::string_view(now));
    check(p.run(), "pledge");
    p.reset();
  }
  // The commit is part of the timed run, so the floor includes its cost.
  check(tx.commit(), "commit");
}

// Uses the steady clock, so a change of the system time during a run cannot distort the figure.
double seconds_of(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Must be set by main before the first ledger is opened.
std::filesystem::path g_dir;

// A fresh migrated ledger file for one run.
std::unique_ptr<AppState> fresh_ledger(const char* name) {
  std::filesystem::path path = g_dir / name;
  // SQLite may treat a leftover journal or write-ahead log as belonging to the new database, so
  // the side files go as well. Removing a file that does not exist is not an error.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  auto s = app::open_ledger(path);
  if (!s) {
    std::fprintf(stderr, "online_import_bench: %s\n", s.error().c_str());
    std::exit(1);
  }
  return std::move(*s);
}

// One measure: `setup` runs untimed before each run and hands over the ledger.
struct Measure {
  const char* name;
  std::function<std::unique_ptr<AppState>()> setup;
  std::function<void(AppState&)> run;
  // Starts far above any real time, so the first run replaces it.
  double best = 1e30;
};

// Runs every measure once per round, kRuns rounds, keeping each one's best:
// interleaving keeps a busy spell of the shared machine from landing on one
// measure only.
void run_rounds(std::vector<Measure>& measures) {
  for (int round = 0; round < kRuns; ++round) {
    for (Measure& m : measures) {
      // The state lives for one pass only: it is released before the next setup deletes and
      // recreates the same file. Both the setup and the release fall outside the timed call.
      auto state = m.setup();
      m.best = std::min(m.best, seconds_of([&] { m.run(*state); }));
    }
  }
}

void fail_on(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "online_import_bench: %s: %s\n", what.c_str(), message.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  const char* env = std::getenv("SF_BENCH_DIR");
  // An empty variable counts as unset. The fallback is relative to the working directory.
  g_dir = env && *env ? env : "build/bench-data";
  std::filesystem::create_directories(g_dir);

  Export ex = generate();
  std::printf(
      "export: %.1f MB, %d households, %d people, %d funds, %d pledges, %zu contributions in %d batches\n",
      static_cast<double>(ex.text.size()) / 1e6, kHouseholds, kPeople, kFunds, kPledges, ex.gifts.size(),
      kBatches);

  auto empty = [] { return fresh_ledger("online-import.sqlite"); };
  // Loads the rows untimed, so that the timed reinsert has a full ledger to delete from.
  auto filled = [&] {
    auto s = fresh_ledger("online-import.sqlite");
    plain_inserts(s->db.value, ex, false);
    return s;
  };

  // Uses the real import rather than plain inserts, so that the replace run starts from what an
  // import leaves behind.
  auto imported = [&] {
    auto s = fresh_ledger("online-import.sqlite");
    auto r = online_import::import_online_backup(s->db.value, ex.text, false);
    if (!r) fail_on("import", r.error());
    return s;
  };
  // Sets the flag directly, without a PIN, so unlocking plays no part in the command's time.
  auto unlocked = [&] {
    auto s = empty();
    s->session.value.unlocked = true;
    return s;
  };
  // The whole command through the bridge: argument decoding, write check, lock.
  std::string args = "{\"backupJson\":" + json_quote(ex.text) + ",\"replace\":false}";

  // The order matters: the results are read back by position after the rounds, so a measure added
  // or moved here needs the same change there.
  std::vector<Measure> m = {
      {"parse", empty,
       [&](AppState&) {
         // The parsed document is also destroyed inside the timed call, so freeing it counts
         // towards the floor.
         auto d = json::parse(ex.text);
         if (!d) fail_on("parse", d.error());
       }},
      {"hash", empty,
       [&](AppState&) {
         if (sha256_hex(ex.text).size() != 64) fail_on("hash", "length");
       }},
      {"insert", empty, [&](AppState& s) { plain_inserts(s.db.value, ex, false); }},
      {"reinsert", filled, [&](AppState& s) { plain_inserts(s.db.value, ex, true); }},
      {"preview", empty,
       [&](AppState& s) {
         auto r = online_import::preview_online_import(s.db.value, ex.text);
         if (!r) fail_on("preview", r.error());
         // Guards against timing a preview that stopped early or skipped gifts.
         if (r->contributions != ex.gifts.size()) fail_on("preview", "wrong count");
       }},
      {"import", empty,
       [&](AppState& s) {
         auto r = online_import::import_online_backup(s.db.value, ex.text, false);
         if (!r) fail_on("import", r.error());
         if (!r->totals_match || r->imported_contributions != ex.gifts.size())
           fail_on("import", "wrong result");
       }},
      {"replace", imported,
       [&](AppState& s) {
         auto r = online_import::import_online_backup(s.db.value, ex.text, true);
         if (!r) fail_on("replace", r.error());
       }},
      {"command", unlocked,
       [&](AppState& s) {
         auto r = bridge::call(s, "import_online_backup", args);
         if (!r) fail_on("command", r.error());
       }},
  };
  run_rounds(m);
  double parse = m[0].best, hash = m[1].best, insert = m[2].best, reinsert = m[3].best;
  double preview = m[4].best, import = m[5].best, replace = m[6].best, command = m[7].best;

  std::printf("\n%-54s %10s %10s %8s\n", "measure", "seconds", "floor", "ratio");
  // A floor of zero marks a line that is itself a floor or a side figure; its last two columns
  // stay blank, which also avoids a division by zero.
  auto row = [](const char* name, double t, double floor) {
    if (floor > 0)
      std::printf("%-54s %10.3f %10.3f %7.2fx\n", name, t, floor, t / floor);
    else
      std::printf("%-54s %10.3f %10s %8s\n", name, t, "", "");
  };
  row("floor: parse the text", parse, 0);
  row("floor: plain inserts, empty ledger", insert, 0);
  row("floor: delete all + plain inserts", reinsert, 0);
  row("(SHA-256 of the text, part of the preview)", hash, 0);
  row("preview (floor: parse)", preview, parse);
  row("preview (floor: parse + SHA-256)", preview, parse + hash);
  row("import, empty ledger (floor: parse + inserts)", import, parse + insert);
  row("import with replace (floor: parse + delete + inserts)", replace, parse + reinsert);
  row("import command via bridge (floor: parse + inserts)", command, parse + insert);
  // Compares unrounded times: with a floor of 2 s and a goal of 1.3, up to 2.6 s is met, while a
  // ratio of 1.304 prints as 1.30x and is still not met.
  auto verdict = [&](const char* name, double t, double floor, double goal) {
    std::printf("goal %s within %.1fx of its floor (%.2fx): %s\n", name, goal, t / floor,
                t <= goal * floor ? "met" : "NOT met");
  };
  std::printf("\n");
  verdict("preview (parse + SHA-256)", preview, parse + hash, 1.5);
  // An import beside a plain load of the same rows into the same schema.
  verdict("import", import, parse + insert, 1.3);
  verdict("import with replace", replace, parse + reinsert, 1.3);
  // A missed goal is only printed and does not change the exit status; errors have already ended
  // the process with 1.
  return 0;
}
