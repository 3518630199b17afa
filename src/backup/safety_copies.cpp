/*
 * Keeps dated copies of the ledger database in a folder beside it, tells how the ledger differs
 * from such a copy, and puts a copy back. A copy's file name holds its date and operation, and
 * listing the folder and parsing the names is the only index. SafetyCopyGuard wraps a change:
 * make() copies the ledger before the first write, and settle() compares afterwards, dropping the
 * copy if nothing changed and otherwise keeping it and pruning old ones. Putting a copy back runs
 * under the same guard, so the state it replaces is copied first.
 */
#include "backup/safety_copies.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>

#include "backup/backup_document.h"
#include "db/settings.h"

namespace backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".sqlite3";
constexpr size_t kStampLength = 19;  // YYYYMMDDTHHMMSSmmmZ

std::string stamp(Instant t) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is not negative even for an instant before
  // 1970.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> tod{floor<milliseconds>(t - day)};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02lld%02lld%02lld%03lldZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), static_cast<long long>(tod.hours().count()),
                static_cast<long long>(tod.minutes().count()), static_cast<long long>(tod.seconds().count()),
                static_cast<long long>(tod.subseconds().count()));
  return buf;
}

// True for an empty view; the caller has checked the length before it asks.
bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The stamp's ISO form, or "" when `s` is not a stamp.
std::string iso_from_stamp(std::string_view s) {
  // The length is tested first because the fixed indexes after it rely on it. Only the form is
  // checked, not whether the digits make a real date.
  if (s.size() != kStampLength || s[8] != 'T' || s[18] != 'Z' || !digits(s.substr(0, 8)) ||
      !digits(s.substr(9, 9)))
    return "";
  std::string out;
  // 20240501T090507042Z becomes 2024-05-01T09:05:07.042+00:00.
  out.append(s.substr(0, 4)).append("-").append(s.substr(4, 2)).append("-").append(s.substr(6, 2));
  out.append("T").append(s.substr(9, 2)).append(":").append(s.substr(11, 2)).append(":");
  out.append(s.substr(13, 2)).append(".").append(s.substr(15, 3)).append("+00:00");
  return out;
}

// Reads a safety copy's name: STEM.STAMP.OPERATION.sqlite3 with STEM the ledger's.
bool read_name(const std::string& name, const std::string& stem, SafetyCopy& c) {
  std::string_view n = name;
  // The dot after the stem keeps out the copies of a ledger whose name merely begins the same way,
  // such as "church2" beside "church". The suffix test keeps out copies still named ".partial".
  if (!n.starts_with(stem + ".") || !n.ends_with(kSuffix)) return false;
  n.remove_prefix(stem.size() + 1);
  n.remove_suffix(kSuffix.size());
  // The 2 stands for the dot after the stamp and at least one character of operation.
  if (n.size() < kStampLength + 2 || n[kStampLength] != '.') return false;
  // The date may be filled in even when the result is false, so `c` is to be used only on true.
  c.date = iso_from_stamp(n.substr(0, kStampLength));
  c.operation = std::string(n.substr(kStampLength + 1));
  return !c.date.empty() && !c.operation.empty();
}

// Returns the bare error, which converts to whatever expected type with a string error the caller
// returns.
std::unexpected<std::string> cannot(const std::string& why) {
  return std::unexpected("Cannot make a safety copy: " + why);
}

}  // namespace

fs::path safety_folder(const fs::path& ledger) { return ledger.parent_path() / "safety"; }

// Lists the copies of this ledger, newest first; prune() and the numbering in put_back_safety_copy
// rely on that order. A missing folder means that no copy was made yet and gives an empty list,
// while a folder that cannot be opened is an error.
std::expected<std::vector<SafetyCopy>, std::string> list_safety_copies(const fs::path& ledger) {
  std::vector<SafetyCopy> out;
  fs::path folder = safety_folder(ledger);
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  std::string stem = ledger.stem().string();
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected("Cannot read " + folder.string() + ": " + ec.message());
  for (const fs::directory_entry& e : it) {
    SafetyCopy c;
    // Subfolders, unfinished copies and files of other ledgers are passed over without an error.
    if (!e.is_regular_file(ec) || !read_name(e.path().filename().string(), stem, c)) continue;
    c.path = e.path();
    c.size = e.file_size(ec);
    // On failure file_size returns the largest possible value, which would read as an enormous
    // copy.
    if (ec) c.size = 0;
    out.push_back(std::move(c));
  }
  // The names share the stem and have stamps of equal width, so descending text order is newest
  // first, without looking at file times.
  std::sort(out.begin(), out.end(),
            [](const SafetyCopy& a, const SafetyCopy& b) { return a.path.filename() > b.path.filename(); });
  return out;
}

namespace {

// Copies the ledger into a new safety copy stamped `now`; older copies stay.
std::expected<fs::path, std::string> copy_into_safety(db::Db& db, const fs::path& ledger,
                                                      std::string_view operation, Instant now) {
  fs::path folder = safety_folder(ledger);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return cannot(folder.string() + ": " + ec.message());
  std::string stem = ledger.stem().string();
  // A copy within the same millisecond as an existing one (whatever its
  // operation) takes the next free millisecond, so that names sort by date.
  auto existing = list_safety_copies(ledger);
  // Without the list a taken stamp could not be noticed, so no copy is made.
  if (!existing) return cannot(existing.error());
  Instant t = now;
  for (;;) {
    // The stamp goes through its ISO form because that is how listed copies hold their date. With
    // copies at .042 and .043 and now at .042, the loop settles on .044. It ends because the list
    // is finite.
    std::string date = iso_from_stamp(stamp(t));
    if (std::none_of(existing->begin(), existing->end(), [&](const SafetyCopy& c) { return c.date == date; }))
      break;
    t += std::chrono::milliseconds(1);
  }
  fs::path target = folder / (stem + "." + stamp(t) + "." + std::string(operation) + std::string(kSuffix));
  // The copy is written under a name that list_safety_copies does not accept, so an interrupted
  // copy is never offered as a whole one.
  fs::path partial = target;
  partial += ".partial";
  // Clears what an interrupted run may have left under this name, so that the copy starts from a
  // new file. There is usually nothing to remove.
  fs::remove(partial, ec);
  {
    // The inner block ends the connection's life before the rename, since some platforms will not
    // rename an open file.
    auto copy = db::open(partial.string());
    if (!copy) return cannot(copy.error().message);
    if (auto r = db::copy_database(db, *copy); !r) {
      fs::remove(partial, ec);
      return cannot(r.error().message);
    }
  }
  // Both names are in the same folder, so this changes only the name and moves no data.
  fs::rename(partial, target, ec);
  if (ec) {
    fs::remove(partial, ec);
    return cannot(ec.message());
  }
  return target;
}

// Removes all but the newest five copies.
void prune(const fs::path& ledger) {
  // Pruning is best effort: if the list or a removal fails, the extra copies stay for a later call
  // and the caller's work is not undone.
  auto all = list_safety_copies(ledger);
  if (!all) return;
  std::error_code ec;
  // The list is newest first, so everything from this index on is older than the copies kept.
  for (size_t i = kSafetyCopiesKept; i < all->size(); ++i) fs::remove((*all)[i].path, ec);
}

// Quotes a table or column name for use in SQL text, because a name cannot be bound as a
// parameter. Inner quotes are doubled: a"b becomes "a""b".
std::string sql_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The tables a comparison covers, the document's six first.
db::Result<std::vector<std::string>> compared_tables(db::Db& db) {
  // In LIKE a bare underscore matches any character, so it is escaped to exclude only names that
  // really begin with "sqlite_". Differences in the three tables named here do not count as
  // changes.
  auto st = db::prepare(
      db,
      "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
      "ESCAPE '\\' AND name NOT IN ('schema_migrations', 'pledge_paid', 'member_giving') ORDER BY name");
  if (!st) return std::unexpected(st.error());
  std::vector<std::string> names;
  if (auto r = db::each_row(*st, [&] { names.push_back(st->text(0)); }); !r)
    return std::unexpected(r.error());
  std::vector<std::string> out;
  // Takes the document's order, leaving out a table that this ledger does not have.
  for (std::string_view t : kTableKeys)
    if (std::find(names.begin(), names.end(), t) != names.end()) out.emplace_back(t);
  // The remaining tables follow in name order, as the query returned them.
  for (const std::string& t : names)
    if (std::find(std::begin(kTableKeys), std::end(kTableKeys), t) == std::end(kTableKeys)) out.push_back(t);
  return out;
}

// Runs a query for a single number; no row at all counts as 0.
db::Result<int64_t> count_of(db::Db& db, const std::string& sql) {
  auto st = db::prepare(db, sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row ? st->int64(0) : 0;
}

// One table of the ledger against the same table of the attached `sf_before`.
db::Result<TableChanges> compare_table(db::Db& db, const std::string& table) {
  TableChanges c{table};
  std::vector<std::string> columns, keys;
  {
    auto st = db::prepare(db, "SELECT name, pk FROM pragma_table_info(?1, 'main') ORDER BY cid");
    if (!st) return std::unexpected(st.error());
    st->bind(1, table);
    auto r = db::each_row(*st, [&] {
      columns.push_back(sql_name(st->text(0)));
      // pk is a column's place in the primary key, counted from 1, and 0 for the others, so a key
      // of several columns is collected whole.
      if (st->int64(1) > 0) keys.push_back(sql_name(st->text(0)));
    });
    if (!r) return std::unexpected(r.error());
  }
  // A table without a declared key has its rows paired by rowid.
  if (keys.empty()) keys.push_back("rowid");
  auto now = count_of(db, "SELECT COUNT(*) FROM main." + sql_name(table));
  if (!now) return std::unexpected(now.error());
  bool had = false;
  {
    auto st = db::prepare(db, "SELECT 1 FROM sf_before.sqlite_master WHERE type = 'table' AND name = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, table);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    had = *row;
  }
  // The copy did not have this table yet, so every row now in it counts as added and there is
  // nothing to join.
  if (!had) {
    c.added = static_cast<uint64_t>(*now);
    return c;
  }
  auto was = count_of(db, "SELECT COUNT(*) FROM sf_before." + sql_name(table));
  if (!was) return std::unexpected(was.error());
  std::string on, n, o;
  // Two keys a and b give: o."a" = n."a" AND o."b" = n."b".
  for (size_t i = 0; i < keys.size(); ++i) on += (i ? " AND o." : "o.") + keys[i] + " = n." + keys[i];
  for (size_t i = 0; i < columns.size(); ++i) {
    n += (i ? ", n." : "n.") + columns[i];
    o += (i ? ", o." : "o.") + columns[i];
  }
  // Pairs the rows by key and counts the pairs that differ in some column. IS NOT treats two nulls
  // as equal and gives 0 or 1, where <> would give null and drop out of the sum. SUM over no pairs
  // is null, hence the IFNULL.
  auto st =
      db::prepare(db, "SELECT COUNT(*), IFNULL(SUM((" + n + ") IS NOT (" + o + ")), 0) FROM main." +
                          sql_name(table) + " AS n JOIN sf_before." + sql_name(table) + " AS o ON " + on);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  auto matched = static_cast<uint64_t>(st->int64(0));
  auto changed = static_cast<uint64_t>(st->int64(1));
  // With 10 rows now, 9 before, 8 pairs and 2 of them different: 2 changed, 6 unchanged, 2 added,
  // 1 removed. A key pairs a row at most once, so the pairs cannot outnumber either side and the
  // subtractions do not wrap.
  c.changed = changed;
  c.unchanged = matched - changed;
  c.added = static_cast<uint64_t>(*now) - matched;
  c.removed = static_cast<uint64_t>(*was) - matched;
  return c;
}

}  // namespace

// Makes a copy that stays whether or not the ledger changes later. Old copies are pruned only once
// the new one exists, so a failed attempt costs none of them.
std::expected<fs::path, std::string> make_safety_copy(db::Db& db, const fs::path& ledger,
                                                      std::string_view operation, Instant now) {
  auto made = copy_into_safety(db, ledger, operation, now);
  if (made) prune(ledger);
  return made;
}

// A comparison that failed counts as a change, which makes settle() keep the copy.
bool LedgerChanges::any() const {
  if (!known) return true;
  return std::any_of(tables.begin(), tables.end(),
                     [](const TableChanges& t) { return t.added || t.changed || t.removed; });
}

// Attaches the copy to the ledger's own connection, so that one query can join both databases.
std::expected<LedgerChanges, std::string> compare_ledgers(db::Db& db, const fs::path& before,
                                                          Progress* progress) {
  {
    auto attach = db::prepare(db, "ATTACH DATABASE ?1 AS sf_before");
    if (!attach) return std::unexpected(attach.error().message);
    // A named string, because the bound text has to last until the statement has run. Binding the
    // path also spares quoting it.
    const std::string path = before.string();
    attach->bind(1, path);
    if (auto r = attach->run(); !r) return std::unexpected(r.error().message);
  }
  LedgerChanges out;
  // Once the copy is attached, an error is noted here instead of returned at once, so that the
  // DETACH below runs on every path. A leftover sf_before would make the next ATTACH under that
  // name fail.
  std::optional<std::string> failure;
  auto tables = compared_tables(db);
  if (!tables) {
    failure = tables.error().message;
  } else {
    if (progress) progress->start(Phase::Comparing, Unit::Rows, tables->size());
    for (const std::string& t : *tables) {
      // The statements that read sf_before are local to this call, so none is still in use when
      // the copy is detached.
      auto c = compare_table(db, t);
      if (!c) {
        failure = c.error().message;
        break;
      }
      out.tables.push_back(std::move(*c));
      if (progress) progress->advance();
    }
  }
  (void)db::exec(db, "DETACH DATABASE sf_before");
  if (failure) return std::unexpected(*failure);
  return out;
}

SafetyCopyGuard::SafetyCopyGuard(db::Db& db, fs::path ledger, std::function<Instant()> clock,
                                 Progress* progress)
    : db_(db), ledger_(std::move(ledger)), clock_(std::move(clock)), progress_(progress) {}

// Leaving the scope without settle(), by an early return or an exception, deletes the copy.
SafetyCopyGuard::~SafetyCopyGuard() {
  std::error_code ec;
  if (!settled_ && !copy_.empty()) fs::remove(copy_, ec);
}

std::expected<void, std::string> SafetyCopyGuard::make(std::string_view operation) {
  // Later calls succeed without copying again, so the copy always shows the ledger as it was
  // before the first write.
  if (!copy_.empty()) return {};
  if (progress_) progress_->start(Phase::Copying, Unit::Bytes, 0);
  // Does not prune, unlike make_safety_copy: settle() may still drop this copy, and an older one
  // would then have been lost for nothing.
  auto made = copy_into_safety(db_, ledger_, operation, clock_());
  if (!made) return std::unexpected(made.error());
  copy_ = std::move(*made);
  return {};
}

// Returns a callback that makes the copy at the moment of the first write, so a run that writes
// nothing makes none. The operation is copied because the view may be gone by then, and the guard
// must outlive the callback.
std::function<std::expected<void, std::string>()> SafetyCopyGuard::before_write(std::string_view operation) {
  return [this, op = std::string(operation)] { return make(op); };
}

LedgerChanges SafetyCopyGuard::settle() {
  // From here on the copy's fate is decided below, so the destructor must leave it alone.
  settled_ = true;
  if (copy_.empty()) return {};
  auto changes = compare_ledgers(db_, copy_, progress_);
  LedgerChanges out;
  if (changes)
    out = std::move(*changes);
  else
    out.known = false;  // kept: what changed is not known
  std::error_code ec;
  // The ledger equals the copy, so the copy goes and no older one is pruned for it.
  if (!out.any()) {
    fs::remove(copy_, ec);
    return out;
  }
  // Set only when the copy stays.
  kept_ = copy_.filename().string();
  prune(ledger_);
  return out;
}

namespace {

// What belongs to this machine rather than to the records: the administrator
// PIN's hash and the "local." settings (the recovery code's hash, the
// automatic backups' folder...). A put-back brings back the records of a
// copy, never an earlier PIN or recovery code: a PIN changed because it was
// known to someone else stays changed.
struct MachineOwn {
  // Stays empty when church_profile has no row with id 1.
  std::optional<std::string> pin_hash;
  std::vector<db::Setting> local;
};

// Must run before the ledger is overwritten, because afterwards these values would be those of the
// copy.
db::Result<MachineOwn> machine_own(db::Db& db) {
  MachineOwn out;
  auto st = db::prepare(db, "SELECT admin_pin_hash FROM church_profile WHERE id = 1");
  if (!st) return std::unexpected(st.error());
  if (auto r = db::each_row(*st, [&] { out.pin_hash = st->text(0); }); !r) return std::unexpected(r.error());
  auto local = db::list_settings(db, db::kLocalSettingPrefix);
  if (!local) return std::unexpected(local.error());
  out.local = std::move(*local);
  return out;
}

db::Result<> put_machine_own(db::Db& db, const MachineOwn& own) {
  // The database just put back may come from before this table existed, and the DELETE below needs
  // it.
  if (auto r = db::ensure_settings_table(db); !r) return r;
  db::Transaction tx(db);
  if (auto r = tx.begin(); !r) return r;
  if (own.pin_hash) {
    auto st = db::prepare(db, "UPDATE church_profile SET admin_pin_hash = ?1 WHERE id = 1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, *own.pin_hash);
    if (auto r = st->step(); !r) return std::unexpected(r.error());
  }
  // Removes the copy's local settings first, so that one missing from `own` does not come back
  // with the copy. The prefix "local." is six characters long.
  if (auto r = db::exec(db, "DELETE FROM ledger_settings WHERE substr(key, 1, 6) = 'local.'"); !r) return r;
  for (const db::Setting& s : own.local)
    if (auto r = db::set_setting(db, s.key, s.value); !r) return r;
  return tx.commit();
}

}  // namespace

std::expected<LedgerChanges, std::string> put_back_safety_copy(db::Db& db, const fs::path& ledger, size_t n,
                                                               std::function<Instant()> clock,
                                                               Progress* progress) {
  auto all = list_safety_copies(ledger);
  if (!all) return std::unexpected(all.error());
  // n counts from 1, the newest copy. Zero is refused here, before n - 1 could wrap round.
  if (n < 1 || n > all->size()) return std::unexpected("No safety copy number " + std::to_string(n) + ".");
  // Opened read-only, so the copy is not altered and a file that has vanished is an error instead
  // of a new empty database.
  auto source = db::open("file:" + (*all)[n - 1].path.string() + "?mode=ro");
  if (!source) return std::unexpected("Safety copy is damaged: " + source.error().message);
  {
    // Runs before anything is written, so a damaged copy leaves the ledger untouched. SQLite
    // answers with the single row "ok" when it finds no problem; otherwise the first problem goes
    // into the message.
    auto check = db::prepare(*source, "PRAGMA quick_check");
    if (!check) return std::unexpected("Safety copy is damaged: " + check.error().message);
    auto row = check->step();
    if (!row) return std::unexpected("Safety copy is damaged: " + row.error().message);
    if (!*row || check->text(0) != "ok")
      return std::unexpected(std::string("Safety copy is damaged: ") + (*row ? check->text(0) : "no answer"));
  }
  SafetyCopyGuard guard(db, ledger, std::move(clock), progress);
  // make() does not prune, so the chosen copy is still in the folder while it is read, even when
  // it is the oldest.
  if (auto made = guard.make(kOpPutBack); !made) return std::unexpected(made.error());
  auto own = machine_own(db);
  if (!own) return std::unexpected(own.error().message);
  // The first argument is the source, as in copy_into_safety; here the ledger is the target and
  // its whole content is replaced.
  if (auto r = db::copy_database(*source, db); !r) return std::unexpected(r.error().message);
  if (auto r = put_machine_own(db, *own); !r) return std::unexpected(r.error().message);
  // Comes after put_machine_own, so the changes reported are those of the ledger in its final
  // state.
  return guard.settle();
}

}  // namespace backup
