// Backups at scale (10k, 100k and 1M gifts by default, each with its audit
// trail, 12,000 members and 3,000 pledges): export, restore with replace into
// an empty ledger and over the same ledger, and the encrypted pair, each
// beside floors measured in the same run:
//   (a) a plain loop that reads the same six tables and writes the same bytes
//       (no row records, no checksum);
//   (b) a plain loop that inserts the same rows (already in memory) with one
//       prepared statement per table in one transaction into the same schema,
//       indexes included;
//   (c) the sqlite3 shell: .dump of the file, and reading that dump into an
//       empty file.
// Then the peak memory of a restore (in a child process of its own, its
// VmHWM) against the document's size. Times are the best of a few runs.
//
// The check of a backup (verify_backup: every checksum and every row rule)
// is measured against reading the same file for a restore (the file read
// whole, then parse_backup), in time and in peak memory. The comparison a
// restore in the window makes of the ledger with its safety copy is timed
// beside the restore itself.
//
//   backup_bench [SIZE...]
//   backup_bench --verify-only [SIZE...]   the check's figures alone
//
// Scratch files go to $SF_BENCH_DIR (default build/bench-data).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "backup/backup_encrypted.h"
#include "backup/backup_file.h"
#include "backup/backup_verify.h"
#include "backup/safety_copies.h"
#include "db/sqlite.h"
#include "ledger_generator.h"
#include "app/bridge.h"
#include "lib/json_writer.h"
#include "app/startup.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "bench password 2025";

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void die(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "backup_bench: %s: %s\n", what.c_str(), message.c_str());
  std::exit(1);
}

template <class T>
T must(std::expected<T, std::string> r, const std::string& what) {
  if (!r) die(what, r.error());
  return std::move(*r);
}

void must(std::expected<void, std::string> r, const std::string& what) {
  if (!r) die(what, r.error());
}

template <class T>
T must(db::Result<T> r, const std::string& what) {
  if (!r) die(what, r.error().message);
  return std::move(*r);
}

void must(db::Result<> r, const std::string& what) {
  if (!r) die(what, r.error().message);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string s;
  in.seekg(0, std::ios::end);
  s.resize(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

void write_file(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

std::unique_ptr<AppState> open(const fs::path& p) { return must(app::open_ledger(p), "open " + p.string()); }

// ---- floor (a): the same bytes, written by hand straight from the columns

void put_string(std::string& o, const unsigned char* p, int n) {
  static const char kHex[] = "0123456789abcdef";
  o.push_back('"');
  int run = 0;
  for (int i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    o.append(reinterpret_cast<const char*>(p) + run, static_cast<size_t>(i - run));
    run = i + 1;
    switch (c) {
      case '"': o.append("\\\""); break;
      case '\\': o.append("\\\\"); break;
      case '\b': o.append("\\b"); break;
      case '\t': o.append("\\t"); break;
      case '\n': o.append("\\n"); break;
      case '\f': o.append("\\f"); break;
      case '\r': o.append("\\r"); break;
      default:
        o.append("\\u00");
        o.push_back(kHex[c >> 4]);
        o.push_back(kHex[c & 15]);
    }
  }
  o.append(reinterpret_cast<const char*>(p) + run, static_cast<size_t>(n - run));
  o.push_back('"');
}

enum class Col { Text, OptText, Int, Bool };

// One table: its key, its query, and its columns as "key" and kind.
struct FloorTable {
  const char* key;
  const char* sql;
  std::vector<std::pair<const char*, Col>> cols;
};

const std::vector<FloorTable>& floor_tables() {
  static const std::vector<FloorTable> t = {
      {"households",
       "SELECT id, name, created_at, updated_at FROM households ORDER BY name",
       {{"id", Col::Text}, {"name", Col::Text}, {"created_at", Col::Text}, {"updated_at", Col::Text}}},
      {"members",
       "SELECT id, household_id, first_name, last_name, email, phone, active, created_at, updated_at FROM "
       "members",
       {{"id", Col::Text},
        {"household_id", Col::OptText},
        {"first_name", Col::Text},
        {"last_name", Col::Text},
        {"email", Col::OptText},
        {"phone", Col::OptText},
        {"active", Col::Bool},
        {"created_at", Col::Text},
        {"updated_at", Col::Text}}},
      {"funds",
       "SELECT id, name, sort_order FROM funds ORDER BY sort_order",
       {{"id", Col::Text}, {"name", Col::Text}, {"sort_order", Col::Int}}},
      {"pledges",
       "SELECT id, member_id, fund_id, label, target_cents, start_date, end_date, created_at, updated_at "
       "FROM pledges",
       {{"id", Col::Text},
        {"member_id", Col::Text},
        {"fund_id", Col::Text},
        {"label", Col::Text},
        {"target_cents", Col::Int},
        {"start_date", Col::Text},
        {"end_date", Col::OptText},
        {"created_at", Col::Text},
        {"updated_at", Col::Text}}},
      {"contributions",
       "SELECT id, member_id, fund_id, pledge_id, amount_cents, gift_date, method, memo, status, voided_at, "
       "void_reason, created_at, updated_at FROM contributions",
       {{"id", Col::Text},
        {"member_id", Col::Text},
        {"fund_id", Col::Text},
        {"pledge_id", Col::OptText},
        {"amount_cents", Col::Int},
        {"gift_date", Col::Text},
        {"method", Col::Text},
        {"memo", Col::OptText},
        {"status", Col::Text},
        {"voided_at", Col::OptText},
        {"void_reason", Col::OptText},
        {"created_at", Col::Text},
        {"updated_at", Col::Text}}},
      {"contribution_audit",
       "SELECT id, contribution_id, action, actor, detail_json, created_at FROM contribution_audit",
       {{"id", Col::Text},
        {"contribution_id", Col::Text},
        {"action", Col::Text},
        {"actor", Col::Text},
        {"detail_json", Col::Text},
        {"created_at", Col::Text}}},
  };
  return t;
}

std::string floor_export(db::Db& d, const std::string& church, const std::string& exported_at,
                         const std::string& checksum, const std::string& carried_tail) {
  std::string o;
  auto str = [&](const std::string& s) {
    put_string(o, reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  };
  o.append("{\n  \"format\": \"shepherdfolio-desktop-backup\",\n  \"version\": 1,\n  \"exported_at\": ");
  str(exported_at);
  o.append(",\n  \"church_name\": ");
  str(church);
  o.append(",\n  \"checksum_sha256\": ");
  str(checksum);
  o.append(",\n  \"data\": {");
  bool first_table = true;
  for (const FloorTable& t : floor_tables()) {
    o.append(first_table ? "\n    \"" : ",\n    \"").append(t.key).append("\": [");
    first_table = false;
    auto st = must(db::prepare(d, t.sql), t.sql);
    bool any = false;
    std::string value;
    while (must(st.step(), t.sql)) {
      o.append(any ? ",\n      {" : "\n      {");
      any = true;
      for (size_t c = 0; c < t.cols.size(); ++c) {
        o.append(c ? ",\n        \"" : "\n        \"").append(t.cols[c].first).append("\": ");
        int i = static_cast<int>(c);
        switch (t.cols[c].second) {
          case Col::Int: o.append(std::to_string(st.int64(i))); break;
          case Col::Bool: o.append(st.int64(i) ? "true" : "false"); break;
          case Col::OptText:
            if (st.is_null(i)) {
              o.append("null");
              break;
            }
            [[fallthrough]];
          case Col::Text:
            st.assign_text(value, i);
            put_string(o, reinterpret_cast<const unsigned char*>(value.data()),
                       static_cast<int>(value.size()));
            break;
        }
      }
      o.append("\n      }");
    }
    o.append(any ? "\n    ]" : "]");
  }
  o.append("\n  }").append(carried_tail).append("\n}");
  return o;
}

// The export's text from the comma before its carried section up to (not
// including) the document's closing brace. The section holds a few small
// records on the benchmark ledger: the floor copies it, as the cost that
// counts is writing the six tables.
std::string carried_tail_of(const std::string& doc) {
  const size_t at = doc.rfind(",\n  \"carried\": ");
  if (at == std::string::npos || doc.size() < at + 2 || !doc.ends_with("\n}")) return {};
  return doc.substr(at, doc.size() - 2 - at);
}

// ---- floor (b): the same rows, from memory, one prepared statement per table

void bind(db::Stmt& st, int i, const std::string& s) { st.bind(i, s); }
void bind(db::Stmt& st, int i, const std::optional<std::string>& s) { st.bind(i, s); }
void bind(db::Stmt& st, int i, int64_t v) { st.bind(i, v); }

void step(db::Stmt& st) {
  if (auto r = st.step(); !r || *r) die("floor insert", r ? "a row" : r.error().message);
  st.reset();
}

void floor_insert(db::Db& d, const backup::BackupData& rows) {
  must(db::exec(d, "BEGIN"), "begin");
  auto h = must(db::prepare(d, "INSERT INTO households VALUES (?1, ?2, ?3, ?4)"), "prepare");
  for (const auto& r : rows.households) {
    bind(h, 1, r.id), bind(h, 2, r.name), bind(h, 3, r.created_at), bind(h, 4, r.updated_at);
    step(h);
  }
  auto m = must(db::prepare(d, "INSERT INTO members VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"), "prepare");
  for (const auto& r : rows.members) {
    bind(m, 1, r.id), bind(m, 2, r.household_id), bind(m, 3, r.first_name), bind(m, 4, r.last_name);
    bind(m, 5, r.email), bind(m, 6, r.phone), bind(m, 7, int64_t{r.active}), bind(m, 8, r.created_at);
    bind(m, 9, r.updated_at);
    step(m);
  }
  auto f = must(db::prepare(d, "INSERT OR IGNORE INTO funds VALUES (?1, ?2, ?3)"), "prepare");
  for (const auto& r : rows.funds) {
    bind(f, 1, r.id), bind(f, 2, r.name), bind(f, 3, r.sort_order);
    step(f);
  }
  auto p = must(db::prepare(d, "INSERT INTO pledges VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"), "prepare");
  for (const auto& r : rows.pledges) {
    bind(p, 1, r.id), bind(p, 2, r.member_id), bind(p, 3, r.fund_id), bind(p, 4, r.label);
    bind(p, 5, r.target_cents), bind(p, 6, r.start_date), bind(p, 7, r.end_date), bind(p, 8, r.created_at);
    bind(p, 9, r.updated_at);
    step(p);
  }
  auto c = must(db::prepare(d,
                            "INSERT INTO contributions VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                            "?12, ?13)"),
                "prepare");
  for (const auto& r : rows.contributions) {
    bind(c, 1, r.id), bind(c, 2, r.member_id), bind(c, 3, r.fund_id), bind(c, 4, r.pledge_id);
    bind(c, 5, r.amount_cents), bind(c, 6, r.gift_date), bind(c, 7, r.method), bind(c, 8, r.memo);
    bind(c, 9, r.status), bind(c, 10, r.voided_at), bind(c, 11, r.void_reason), bind(c, 12, r.created_at);
    bind(c, 13, r.updated_at);
    step(c);
  }
  auto a = must(db::prepare(d, "INSERT INTO contribution_audit VALUES (?1, ?2, ?3, ?4, ?5, ?6)"), "prepare");
  for (const auto& r : rows.contribution_audit) {
    bind(a, 1, r.id), bind(a, 2, r.contribution_id), bind(a, 3, r.action), bind(a, 4, r.actor);
    bind(a, 5, r.detail_json), bind(a, 6, r.created_at);
    step(a);
  }
  must(db::exec(d, "COMMIT"), "commit");
}

// ---- child processes for peak memory

// The peak resident set of this process so far (VmHWM), in bytes. Read in
// the child itself: the resource usage a parent gets from wait4 counts the
// parent's own memory too, which a spawned child shares until it execs.
long own_peak() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6) * 1024L;
  return -1;
}

// Peak resident set (bytes) of a child running this program with `args`.
long peak_of_child(const std::vector<std::string>& args) {
  std::string cmd = "'" + fs::read_symlink("/proc/self/exe").string() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) die("spawn", std::strerror(errno));
  long peak = -1;
  if (std::fscanf(p, "%ld", &peak) != 1) peak = -1;
  if (pclose(p) != 0 || peak <= 0) die("child", args[0] + " failed");
  return peak;
}

int child_run(int argc, char** argv) {
  std::string mode = argv[1];
  if (mode == "--child-read" && argc == 3) {
    std::string text = read_file(argv[2]);
    return text.empty() ? 1 : 0;
  }
  // Reading a backup file for a restore, and checking it.
  if (mode == "--child-parse" && argc == 3) {
    auto text = must(backup::read_file(argv[2]), "read");
    must(backup::parse_backup(text), "parse");
    return 0;
  }
  if (mode == "--child-verify" && argc == 3) {
    auto text = must(backup::read_file(argv[2]), "read");
    auto s = must(backup::verify_backup(text, std::nullopt), "verify");
    return s.whole() ? 0 : 1;
  }
  if (argc != 4) return 2;
  std::string text = read_file(argv[2]);
  auto state = open(argv[3]);
  if (mode == "--child-restore") {
    must(backup::import_backup(state->db.value, text, true), "restore");
    return 0;
  }
  if (mode == "--child-restore-encrypted") {
    must(backup::import_encrypted_backup(state->db.value, text, kPassword, true), "encrypted restore");
    return 0;
  }
  if (mode == "--child-restore-bridge") {
    // As the window delivers it: the document inside the JSON arguments.
    std::string args;
    args.reserve(text.size() + text.size() / 8 + 64);
    args.append("{\"backupJson\":");
    json_escape_to(args, text);
    args.append(",\"replace\":true}");
    std::string().swap(text);
    state->session.value.unlocked = true;
    auto r = bridge::call(*state, "import_backup", args);
    if (!r) die("bridge restore", r.error());
    return 0;
  }
  return 2;
}

int child(int argc, char** argv) {
  int rc = child_run(argc, argv);
  if (rc == 0) std::printf("%ld\n", own_peak());
  return rc;
}

// ---- the run

// A run's wall-clock time and the processor time it used (its own and its
// children's, user and system). The machine is shared: processor time is
// what another process's load disturbs least, so the verdicts rest on it.
struct Time {
  double wall = 1e300;
  double cpu = 1e300;
};

double cpu_now() {
  struct rusage self {
  }, kids{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &kids);
  auto sec = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return sec(self.ru_utime) + sec(self.ru_stime) + sec(kids.ru_utime) + sec(kids.ru_stime);
}

struct Figures {
  int64_t gifts = 0, rows = 0;
  double doc_mb = 0, envelope_mb = 0;
  Time export_s, floor_a, import_empty, import_same, floor_b, floor_b_same, dump_s, load_s, enc_export,
      enc_import;
  double peak_restore = 0, peak_encrypted = 0, peak_bridge = 0, peak_read = 0;
  // The check of a backup file, beside reading it for a restore.
  Time verify_s, parse_s;
  double peak_verify = 0, peak_parse = 0;
  // A restore's comparison of the ledger with its safety copy (all unchanged).
  Time compare_s;
  bool full = true;
};

// One figure: a run of `once` returns its time; the figure keeps the best.
struct Measure {
  Time* best;
  std::function<Time()> once;
};

// Runs the measures in turn, `rounds` times over, so that each sees the same
// share of a busy machine; dirty pages of earlier runs are written out
// before each one so that no run pays for another's writes.
void interleave(int rounds, const std::vector<Measure>& measures) {
  for (const Measure& m : measures) *m.best = Time{};
  for (int r = 0; r < rounds; ++r) {
    for (const Measure& m : measures) {
      ::sync();
      Time t = m.once();
      m.best->wall = std::min(m.best->wall, t.wall);
      m.best->cpu = std::min(m.best->cpu, t.cpu);
    }
  }
}

Time timed(const std::function<void()>& f) {
  double cpu0 = cpu_now();
  auto t0 = Clock::now();
  f();
  return Time{seconds_since(t0), cpu_now() - cpu0};
}

void shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) die("shell", cmd);
}

// The check of the backup in `file` against reading it for a restore, each
// with the file read whole first, as both do from a file.
void measure_verify(Figures& f, const fs::path& file, int rounds) {
  interleave(rounds, {
                         {&f.parse_s,
                          [&] {
                            return timed([&] {
                              auto text = must(backup::read_file(file), "read");
                              must(backup::parse_backup(text), "parse");
                            });
                          }},
                         {&f.verify_s,
                          [&] {
                            return timed([&] {
                              auto text = must(backup::read_file(file), "read");
                              auto s = must(backup::verify_backup(text, std::nullopt), "verify");
                              if (!s.whole()) die("verify", "the benchmark's backup is not whole");
                            });
                          }},
                     });
  f.peak_parse = static_cast<double>(peak_of_child({"--child-parse", file.string()})) / 1e6;
  f.peak_verify = static_cast<double>(peak_of_child({"--child-verify", file.string()})) / 1e6;
}

// The figures of the check alone (--verify-only).
Figures measure_verify_only(const fs::path& dir, int64_t gifts) {
  Figures f;
  f.gifts = gifts;
  f.full = false;
  fs::path src = must(bench::cached_ledger(dir, gifts), "generate");
  fs::path doc_file = dir / ("backup-" + std::to_string(gifts) + ".json");
  {
    auto source = open(src);
    db::Db& sdb = source->db.value;
    must(backup::export_backup_file(sdb, doc_file, std::nullopt), "export");
  }
  f.doc_mb = static_cast<double>(fs::file_size(doc_file)) / 1e6;
  measure_verify(f, doc_file, gifts >= 1'000'000 ? 2 : 3);
  fs::remove(doc_file);
  return f;
}

Figures measure(const fs::path& dir, int64_t gifts) {
  Figures f;
  f.gifts = gifts;
  fs::path src = must(bench::cached_ledger(dir, gifts), "generate");
  std::string tag = std::to_string(gifts);
  fs::path empty = dir / ("backup-empty.sqlite");
  fs::path scratch = dir / ("backup-scratch.sqlite");
  fs::path doc_file = dir / ("backup-" + tag + ".json");
  fs::path env_file = dir / ("backup-" + tag + ".sealed.json");
  fs::path dump_file = dir / ("backup-" + tag + ".dump.sql");
  auto fresh = [&](const fs::path& from) {
    for (const char* suffix : {"", "-journal", "-wal"}) fs::remove(scratch.string() + suffix);
    fs::copy_file(from, scratch, fs::copy_options::overwrite_existing);
    return open(scratch);
  };
  if (!fs::exists(empty)) open(empty);  // migrated, seeded, indexed, empty
  const int rounds = gifts >= 1'000'000 ? 2 : 3;

  auto source = open(src);
  db::Db& sdb = source->db.value;
  std::string church = must(backup::church_name_for_export(sdb), "church name");

  // Reading: the exports and their floors.
  std::string doc = must(backup::export_backup(sdb, church), "export");
  auto header = must(backup::parse_backup(doc), "parse export");
  std::string carried_tail = carried_tail_of(doc);
  std::string envelope, floor_doc;
  interleave(rounds + 2,
             {
                 {&f.export_s,
                  [&] { return timed([&] { doc = must(backup::export_backup(sdb, church), "export"); }); }},
                 {&f.floor_a,
                  [&] {
                    return timed([&] {
                      floor_doc =
                          floor_export(sdb, church, header.exported_at, header.checksum_sha256, carried_tail);
                    });
                  }},
                 {&f.dump_s,
                  [&] {
                    return timed([&] {
                      shell("sqlite3 '" + src.string() + "' .dump > '" + dump_file.string() + "'");
                    });
                  }},
                 {&f.enc_export,
                  [&] {
                    return timed([&] {
                      envelope =
                          must(backup::export_encrypted_backup(sdb, church, kPassword), "sealed export");
                    });
                  }},
             });
  header = must(backup::parse_backup(doc), "parse export");
  carried_tail = carried_tail_of(doc);
  floor_doc = floor_export(sdb, church, header.exported_at, header.checksum_sha256, carried_tail);
  if (floor_doc != doc) die("floor (a)", "its bytes differ from the export");
  std::string().swap(floor_doc);
  f.doc_mb = static_cast<double>(doc.size()) / 1e6;
  f.envelope_mb = static_cast<double>(envelope.size()) / 1e6;
  write_file(doc_file, doc);
  write_file(env_file, envelope);
  measure_verify(f, doc_file, rounds);

  backup::BackupData rows;
  rows.households = must(backup::query_households(sdb), "query");
  rows.members = must(backup::query_members(sdb), "query");
  rows.funds = must(backup::query_funds(sdb), "query");
  rows.pledges = must(backup::query_pledges(sdb), "query");
  rows.contributions = must(backup::query_contributions(sdb), "query");
  rows.contribution_audit = must(backup::query_audit(sdb), "query");
  f.rows =
      static_cast<int64_t>(rows.households.size() + rows.members.size() + rows.funds.size() +
                           rows.pledges.size() + rows.contributions.size() + rows.contribution_audit.size());
  source.reset();

  // Writing: the restores and their floors, each into a fresh copy.
  auto into = [&](const fs::path& from, const std::function<void(db::Db&)>& work) {
    auto s = fresh(from);
    ::sync();
    return timed([&] { work(s->db.value); });
  };
  interleave(
      rounds,
      {
          {&f.floor_b, [&] { return into(empty, [&](db::Db& d) { floor_insert(d, rows); }); }},
          {&f.import_empty,
           [&] {
             return into(empty,
                         [&](db::Db& d) { must(backup::import_backup(d, doc, true), "restore into empty"); });
           }},
          {&f.floor_b_same,
           [&] {
             return into(src, [&](db::Db& d) {
               must(db::exec(d,
                             "BEGIN; DELETE FROM contribution_audit; DELETE FROM contributions; "
                             "DELETE FROM pledges; DELETE FROM members; DELETE FROM households; COMMIT;"),
                    "floor delete");
               floor_insert(d, rows);
             });
           }},
          {&f.import_same,
           [&] {
             return into(
                 src, [&](db::Db& d) { must(backup::import_backup(d, doc, true), "restore over the same"); });
           }},
          {&f.load_s,
           [&] {
             for (const char* suffix : {"", "-journal", "-wal"}) fs::remove(scratch.string() + suffix);
             ::sync();
             return timed(
                 [&] { shell("sqlite3 '" + scratch.string() + "' < '" + dump_file.string() + "'"); });
           }},
          {&f.enc_import,
           [&] {
             return into(empty, [&](db::Db& d) {
               must(backup::import_encrypted_backup(d, envelope, kPassword, true), "sealed restore");
             });
           }},
      });
  // The comparison a restore makes with its safety copy: the ledger after a
  // replacing restore of its own backup, against its copy from before.
  {
    auto s = fresh(src);
    ::sync();
    f.compare_s = timed([&] {
      auto c = must(backup::compare_ledgers(s->db.value, src), "compare");
      if (c.any()) die("compare", "a copy of the ledger differs from it");
    });
  }
  fs::remove(dump_file);
  rows = {};
  std::string().swap(envelope);
  std::string().swap(doc);

  auto child_peak = [&](const char* mode, const fs::path& file) {
    fresh(empty).reset();
    return static_cast<double>(peak_of_child({mode, file.string(), scratch.string()})) / 1e6;
  };
  f.peak_read = static_cast<double>(peak_of_child({"--child-read", doc_file.string()})) / 1e6;
  f.peak_restore = child_peak("--child-restore", doc_file);
  f.peak_encrypted = child_peak("--child-restore-encrypted", env_file);
  f.peak_bridge = child_peak("--child-restore-bridge", doc_file);
  fs::remove(doc_file);
  fs::remove(env_file);
  for (const char* suffix : {"", "-journal", "-wal"}) fs::remove(scratch.string() + suffix);
  return f;
}

void print_verify(const Figures& f) {
  std::printf("%-44s %8s %8s %6s | %8s %8s %6s | %5s\n", "check of a backup (best of runs, seconds)", "wall",
              "floor", "ratio", "cpu", "floor", "ratio", "goal");
  double wall = f.verify_s.wall / f.parse_s.wall, cpu = f.verify_s.cpu / f.parse_s.cpu;
  std::printf("%-44s %8.3f %8.3f %5.2fx | %8.3f %8.3f %5.2fx | %4.1fx %s\n",
              "verify_backup vs read + parse for a restore", f.verify_s.wall, f.parse_s.wall, wall,
              f.verify_s.cpu, f.parse_s.cpu, cpu, 1.2, cpu <= 1.2 ? "met" : "NOT met");
  double ratio = f.peak_verify / f.peak_parse;
  std::printf("%-44s %8.1f %8.1f %5.2fx   %4.1fx %s\n", "peak MB: verify vs read + parse (VmHWM)",
              f.peak_verify, f.peak_parse, ratio, 1.5, ratio <= 1.5 ? "met" : "NOT met");
  std::printf("%-44s %8.1f %8.1f %5.2fx\n", "peak MB: verify vs the document's size", f.peak_verify, f.doc_mb,
              f.peak_verify / f.doc_mb);
}

void print(const Figures& f) {
  if (!f.full) {
    std::printf("\n%lld gifts: document %.1f MB\n", static_cast<long long>(f.gifts), f.doc_mb);
    print_verify(f);
    return;
  }
  std::printf("\n%lld gifts: %lld rows, document %.1f MB, envelope %.1f MB\n",
              static_cast<long long>(f.gifts), static_cast<long long>(f.rows), f.doc_mb, f.envelope_mb);
  std::printf("%-44s %8s %8s %6s | %8s %8s %6s | %5s\n", "measure (best of runs, seconds)", "wall", "floor",
              "ratio", "cpu", "floor", "ratio", "goal");
  auto line = [](const char* name, Time t, Time floor, double goal) {
    double wall = t.wall / floor.wall, cpu = t.cpu / floor.cpu;
    std::printf("%-44s %8.3f %8.3f %5.2fx | %8.3f %8.3f %5.2fx | ", name, t.wall, floor.wall, wall, t.cpu,
                floor.cpu, cpu);
    if (goal > 0)
      std::printf("%4.1fx %s\n", goal, cpu <= goal ? "met" : "NOT met");
    else
      std::printf("\n");
  };
  line("export_backup vs (a) same bytes by hand", f.export_s, f.floor_a, 1.5);
  line("export_backup vs (c) sqlite3 .dump", f.export_s, f.dump_s, 1.0);
  // A restore beside a plain load of the same rows into the same schema
  // (its indexes and the triggers of the kept totals included): within 1.3x.
  line("import_backup replace, empty vs (b)", f.import_empty, f.floor_b, 1.3);
  line("import_backup replace, empty vs (c) load", f.import_empty, f.load_s, 1.0);
  line("import_backup replace, same vs (b)", f.import_same, f.floor_b, 0);
  line("import_backup replace, same vs deletes+(b)", f.import_same, f.floor_b_same, 1.3);
  line("import_backup replace, same vs (c) load", f.import_same, f.load_s, 1.0);
  line("export_backup_encrypted vs (a)", f.enc_export, f.floor_a, 0);
  line("export_backup_encrypted vs export_backup", f.enc_export, f.export_s, 0);
  line("import_backup_encrypted, empty vs (b)", f.enc_import, f.floor_b, 0);
  line("import_backup_encrypted vs import_backup", f.enc_import, f.import_empty, 0);
  line("compare with the safety copy vs restore, same", f.compare_s, f.import_same, 0);
  std::printf("%-44s %8s %8s %6s   %s\n", "peak memory (MB, child process VmHWM)", "peak", "input", "ratio",
              "goal");
  auto mem = [](const char* name, double peak, double input, double goal) {
    double ratio = peak / input;
    std::printf("%-44s %8.1f %8.1f %5.2fx   ", name, peak, input, ratio);
    if (goal > 0)
      std::printf("%4.1fx %s\n", goal, ratio <= goal ? "met" : "NOT met");
    else
      std::printf("\n");
  };
  mem("reading the document file only", f.peak_read, f.doc_mb, 0);
  mem("import_backup (module), vs document", f.peak_restore, f.doc_mb, 3.0);
  mem("import_encrypted_backup, vs envelope", f.peak_encrypted, f.envelope_mb, 3.0);
  mem("import_backup through the bridge, vs document", f.peak_bridge, f.doc_mb, 0);
  print_verify(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strncmp(argv[1], "--child", 7) == 0) return child(argc, argv);
  std::vector<int64_t> sizes;
  bool verify_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verify-only") == 0)
      verify_only = true;
    else
      sizes.push_back(std::atoll(argv[i]));
  }
  if (sizes.empty()) sizes = {10'000, 100'000, 1'000'000};
  fs::path dir = bench::bench_dir();
  std::vector<Figures> all;
  for (int64_t n : sizes) {
    Figures f = verify_only ? measure_verify_only(dir, n) : measure(dir, n);
    print(f);
    all.push_back(f);
  }
  if (all.size() > 1 && !verify_only) {
    std::printf("\ncost per 1,000 rows (processor ms): linear when a column stays level\n");
    std::printf("%10s %10s %8s %8s %8s %8s %8s %8s\n", "gifts", "rows", "export", "floor a", "restore",
                "floor b", "restore2", "floor b2");
    for (const Figures& f : all) {
      double k = static_cast<double>(f.rows) / 1000.0;
      std::printf("%10lld %10lld %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f\n", static_cast<long long>(f.gifts),
                  static_cast<long long>(f.rows), f.export_s.cpu * 1e3 / k, f.floor_a.cpu * 1e3 / k,
                  f.import_empty.cpu * 1e3 / k, f.floor_b.cpu * 1e3 / k, f.import_same.cpu * 1e3 / k,
                  f.floor_b_same.cpu * 1e3 / k);
    }
  }
  return 0;
}
