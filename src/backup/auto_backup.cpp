#include "backup/auto_backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "backup/backup.h"
#include "backup/backup_encrypted.h"
#include "backup/backup_file.h"
#include "db/settings.h"
#include "lib/replacing_file.h"
#include "lib/auth.h"
#include "lib/crypto.h"

namespace backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "local.auto_backup.";
constexpr const char* kFolder = "local.auto_backup.folder";
constexpr const char* kTag = "local.auto_backup.tag";
constexpr const char* kPasswordCheck = "local.auto_backup.password_check";
constexpr const char* kKeep = "local.auto_backup.keep";
constexpr const char* kWarnDays = "local.auto_backup.warn_days";
constexpr const char* kSetUpAt = "local.auto_backup.set_up_at";
constexpr const char* kLastAt = "local.auto_backup.last_at";
constexpr const char* kLastFile = "local.auto_backup.last_file";
constexpr const char* kFailedAt = "local.auto_backup.failed_at";
constexpr const char* kFailure = "local.auto_backup.failure";
constexpr const char* kCleanCounter = "local.auto_backup.clean_counter";

constexpr std::string_view kAutoMark = "-auto-";
constexpr std::string_view kJson = ".json";
constexpr std::string_view kPartial = ".partial-";
constexpr size_t kStampLength = 18;  // YYYY-MM-DDTHHMMSSZ
constexpr size_t kTagLength = 8;
constexpr size_t kPartialSuffixLength = 6;  // mkstemp's XXXXXX

// How long the database lock is held for one run of snapshot steps, and the
// pages copied per step within it.
constexpr auto kHoldPerTurn = std::chrono::milliseconds(20);
constexpr int kPagesPerStep = 256;
// How long a snapshot waits out another program holding the ledger's file.
constexpr auto kBusyWait = std::chrono::minutes(2);

template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_tag(std::string_view s) {
  return s.size() == kTagLength && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// What a commit of this module does to "changed since the last backup".
enum class Changed {
  Keep,   // as it was before the commit
  Clean,  // nothing changed since the snapshot whose counter is given
  Dirty,  // changed, whatever it was
};

// Runs `write` in one writing transaction and keeps clean_counter in step as
// `how` says. The counter is read while the transaction holds the file's
// write lock, so no other program can commit between the read and ours,
// which raises it by exactly one.
template <class F>
db::Result<> bookkeep(db::Db& db, const fs::path& ledger, Changed how, std::optional<uint32_t> snapshot,
                      F&& write) {
  db::Transaction tx(db);
  if (auto r = tx.begin(); !r) return r;
  std::optional<uint32_t> now = ledger_change_counter(ledger);
  auto stored = db::get_setting(db, kCleanCounter);
  if (!stored) return std::unexpected(stored.error());
  std::optional<uint32_t> clean = *stored ? parse_number<uint32_t>(**stored) : std::nullopt;
  if (auto r = write(db); !r) return r;
  bool stays_clean = false;
  switch (how) {
    case Changed::Keep: stays_clean = now && clean && *now == *clean; break;
    case Changed::Clean: stays_clean = now && snapshot && *now == *snapshot; break;
    case Changed::Dirty: stays_clean = false; break;
  }
  if (stays_clean) {
    uint32_t after = *now + 1;  // this commit's; wraps as the file's does
    if (auto r = db::set_setting(db, kCleanCounter, std::to_string(after)); !r) return r;
  } else if (auto r = db::clear_setting(db, kCleanCounter); !r) {
    return r;
  }
  return tx.commit();
}

std::string stamp(Instant t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<seconds> tod{floor<seconds>(t - day)};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld%02lld%02lldZ", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), static_cast<long long>(tod.hours().count()),
                static_cast<long long>(tod.minutes().count()), static_cast<long long>(tod.seconds().count()));
  return buf;
}

// The ISO form of a stamp, or "" when `s` is not one.
std::string iso_from_stamp(std::string_view s) {
  if (s.size() != kStampLength || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[17] != 'Z' ||
      !is_digits(s.substr(0, 4)) || !is_digits(s.substr(5, 2)) || !is_digits(s.substr(8, 2)) ||
      !is_digits(s.substr(11, 6)))
    return "";
  std::string out(s.substr(0, 10));
  out.append("T").append(s.substr(11, 2)).append(":").append(s.substr(13, 2)).append(":");
  out.append(s.substr(15, 2)).append("+00:00");
  return out;
}

bool plain_file(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// A partial file left by an interrupted write of one of `tag`'s backups.
bool is_partial_of(std::string_view name, std::string_view tag) {
  size_t at = name.rfind(kPartial);
  if (at == std::string_view::npos || name.size() - at - kPartial.size() != kPartialSuffixLength)
    return false;
  return read_auto_backup_name(name.substr(0, at), tag).has_value();
}

std::string not_written(const std::string& reason) {
  std::string r = reason;
  while (!r.empty() && r.back() == '.') r.pop_back();
  return "Automatic backup not written: " + r +
         ". The backups already in the folder are kept; the ledger is unchanged.";
}

// The instance lock, held while it lives.
struct InstanceLock {
  int fd = -1;
  ~InstanceLock() {
    if (fd >= 0) ::close(fd);  // closing releases the lock
  }
};

// A consistent view of the ledger to seal, read off the database lock: a
// read transaction of a connection of its own while the ledger is in WAL
// mode (kept for the backup only), or, where WAL cannot be had, a snapshot
// copy beside the ledger. end() closes it, puts the ledger back in its
// journal mode and tells whether the ledger changed after the view was taken
// (with the change counter as it stands then, under the database lock).
struct View {
  db::Db db;
  fs::path snapshot;                     // the copy's file, when a copy
  std::optional<uint32_t> copy_counter;  // the ledger's counter as the copy was complete
  bool wal = false;                      // the ledger was put in WAL mode for this view
  uintmax_t wal_bytes = 0;               // the WAL's size as the view was taken
  std::optional<int64_t> version;        // the live connection's data version then
  bool ended = false;
  Guarded<db::Db>* live = nullptr;
  fs::path ledger;

  struct End {
    bool changed_after = false;
    std::optional<uint32_t> counter;
  };

  std::expected<End, std::string> end(Guarded<db::Db>& live, const fs::path& ledger);
  ~View() {
    if (!ended && live) (void)end(*live, ledger);
    db = db::Db();
    std::error_code ec;
    if (!snapshot.empty()) fs::remove(snapshot, ec);
  }
};

std::optional<int64_t> data_version(db::Db& db) {
  auto st = db::prepare(db, "PRAGMA data_version");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return st->int64(0);
}

uintmax_t wal_size(const fs::path& ledger) {
  std::error_code ec;
  fs::path wal = ledger;
  wal += "-wal";
  uintmax_t n = fs::file_size(wal, ec);
  return ec ? 0 : n;
}

std::string journal_mode(db::Db& db, const char* sql) {
  auto st = db::prepare(db, sql);
  if (!st) return "";
  auto row = st->step();
  if (!row || !*row) return "";
  return st->text(0);
}

std::expected<View::End, std::string> View::end(Guarded<db::Db>& live, const fs::path& ledger) {
  ended = true;
  if (!wal) {
    db = db::Db();
    return End{false, copy_counter};
  }
  auto held = take(live, "Database lock error.");
  if (!held) return std::unexpected(held.error());
  // Frames added to the WAL while the view's reader held it, and commits by
  // other programs until now (the live connection's data version), are
  // changes the backup does not hold. The WAL cannot be reset under a reader.
  End e;
  e.changed_after = wal_size(ledger) != wal_bytes || data_version(**held) != version;
  db = db::Db();
  // Back to the rollback journal, whose commits raise the change counter.
  // Another program holding the ledger in WAL mode just now keeps it there:
  // the counter then reads as unknown, which counts as changed, until the
  // next start or backup puts it back.
  (void)journal_mode(**held, "PRAGMA journal_mode = DELETE");
  if (data_version(**held) != version) e.changed_after = true;
  e.counter = ledger_change_counter(ledger);
  return e;
}

// Copies `live` into `snap` a few milliseconds of lock at a time. Returns the
// ledger's change counter as the copy was completed.
std::expected<std::optional<uint32_t>, std::string> take_snapshot(Guarded<db::Db>& live,
                                                                  const fs::path& ledger, db::Db& snap,
                                                                  Progress* work) {
  std::optional<db::StepCopy> copy;
  {
    auto held = take(live, "Database lock error.");
    if (!held) return std::unexpected(held.error());
    auto started = db::start_copy(**held, snap);
    if (!started) return std::unexpected(started.error().message);
    copy.emplace(std::move(*started));
  }
  if (work) work->start(Phase::Reading, Unit::Rows, 0);
  auto busy_since = std::chrono::steady_clock::now();
  bool busy = false;
  for (;;) {
    if (work && work->cancelled()) return std::unexpected(std::string(kCancelled));
    {
      auto held = take(live, "Database lock error.");
      if (!held) return std::unexpected(held.error());
      auto until = std::chrono::steady_clock::now() + kHoldPerTurn;
      do {
        auto done = copy->step(kPagesPerStep);
        if (!done) {
          if (done.error().code != db::kBusy) return std::unexpected(done.error().message);
          if (!busy) busy_since = std::chrono::steady_clock::now();
          busy = true;
          break;
        }
        busy = false;
        if (*done) return ledger_change_counter(ledger);
        if (work) {
          work->total.store(static_cast<uint64_t>(copy->page_count()), std::memory_order_relaxed);
          work->set_done(static_cast<uint64_t>(copy->page_count() - copy->remaining()));
        }
      } while (std::chrono::steady_clock::now() < until);
    }
    if (busy && std::chrono::steady_clock::now() - busy_since > kBusyWait)
      return std::unexpected(std::string("the ledger stayed locked by another program"));
    // Lets a command waiting for the lock take it before the next turn.
    std::this_thread::sleep_for(busy ? std::chrono::milliseconds(50) : std::chrono::milliseconds(1));
  }
}

// Takes the view: WAL when the ledger can be put in it (the lock is held for
// the switch and the reader's first read only), else the snapshot copy.
std::expected<void, std::string> open_view(View& v, Guarded<db::Db>& live, const fs::path& ledger,
                                           Progress* work, bool allow_wal) {
  v.live = &live;
  v.ledger = ledger;
  if (allow_wal) {
    auto held = take(live, "Database lock error.");
    if (!held) return std::unexpected(held.error());
    std::string before = journal_mode(**held, "PRAGMA journal_mode");
    if (db::autocommit(**held) &&
        (before == "wal" || journal_mode(**held, "PRAGMA journal_mode = WAL") == "wal")) {
      v.wal = true;
      auto reader = db::open(ledger.string());
      std::expected<void, std::string> ok;
      if (!reader) {
        ok = std::unexpected(reader.error().message);
      } else if (auto r = db::exec(*reader, "BEGIN; SELECT count(*) FROM sqlite_master;"); !r) {
        ok = std::unexpected(r.error().message);
      }
      if (!ok) {
        (void)journal_mode(**held, "PRAGMA journal_mode = DELETE");
        v.wal = false;
        return ok;
      }
      v.db = std::move(*reader);
      v.wal_bytes = wal_size(ledger);
      v.version = data_version(**held);
      return {};
    }
  }
  v.snapshot = ledger.parent_path() / (ledger.stem().string() + ".auto-backup-snapshot.sqlite3");
  std::error_code ec;
  fs::remove(v.snapshot, ec);  // one left by a program that ended during a backup
  auto opened = db::open(v.snapshot.string());
  if (!opened) return std::unexpected(opened.error().message);
  v.db = std::move(*opened);
  if (auto r = db::exec(v.db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"); !r)
    return std::unexpected(r.error().message);
  auto counter = take_snapshot(live, ledger, v.db, work);
  if (!counter) return std::unexpected(counter.error());
  v.copy_counter = *counter;
  return {};
}

}  // namespace

std::string folder_missing_message(const fs::path& folder) {
  return "Backup folder not found: " + folder.string() +
         ". Connect the drive that holds it, or choose another folder in the Backup tab; the ledger is "
         "unaffected.";
}

db::Result<std::optional<AutoBackupConfig>> read_auto_backup_config(db::Db& db) {
  auto all = db::list_settings(db, kPrefix);
  if (!all) return std::unexpected(all.error());
  std::map<std::string, std::string> v;
  for (db::Setting& s : *all) v[s.key] = std::move(s.value);
  auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = v.find(key);
    if (it == v.end()) return std::nullopt;
    return it->second;
  };
  auto folder = get(kFolder);
  auto check = get(kPasswordCheck);
  auto tag = get(kTag);
  if (!folder || folder->empty() || !fs::path(*folder).is_absolute() || !check || !tag || !is_tag(*tag))
    return std::optional<AutoBackupConfig>();
  AutoBackupConfig c;
  c.folder = *folder;
  c.tag = *tag;
  c.password_check = *check;
  if (auto keep = get(kKeep)) {
    auto n = parse_number<int>(*keep);
    if (n && *n >= 1 && *n <= kMaxKeep) c.keep = *n;
  }
  if (auto days = get(kWarnDays)) {
    auto n = parse_number<int>(*days);
    if (n && *n >= 1 && *n <= kMaxWarnDays) c.warn_days = *n;
  }
  c.set_up_at = get(kSetUpAt).value_or("");
  c.last_at = get(kLastAt);
  c.last_file = get(kLastFile);
  c.failed_at = get(kFailedAt);
  c.failure = get(kFailure);
  if (auto clean = get(kCleanCounter)) c.clean_counter = parse_number<uint32_t>(*clean);
  return std::optional<AutoBackupConfig>(std::move(c));
}

std::optional<Instant> read_iso(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.f{1,9}]+00:00
  if (t.size() < 25 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
      !t.ends_with("+00:00"))
    return std::nullopt;
  auto num = [&](size_t at, size_t n) { return parse_number<int>(t.substr(at, n)); };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  for (size_t at : {0, 5, 8, 11, 14, 17})
    if (!is_digits(t.substr(at, at == 0 ? 4 : 2))) return std::nullopt;
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  std::string_view frac = t.substr(19, t.size() - 19 - 6);
  int64_t ns = 0;
  if (!frac.empty()) {
    if (frac[0] != '.' || frac.size() < 2 || frac.size() > 10 || !is_digits(frac.substr(1)))
      return std::nullopt;
    std::string digits(frac.substr(1));
    digits.resize(9, '0');
    ns = *parse_number<int64_t>(digits);
  }
  return Instant(sys_days(ymd).time_since_epoch()) + hours(*h) + minutes(*mi) + seconds(*s) + nanoseconds(ns);
}

std::optional<uint32_t> ledger_change_counter(const fs::path& ledger) {
  int fd = ::open(ledger.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  unsigned char header[28];
  ssize_t n = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0)
    return std::nullopt;
  // In WAL mode (header bytes 18 and 19 are 2) commits do not raise it.
  if (header[18] != 1 || header[19] != 1) return std::nullopt;
  return (uint32_t(header[24]) << 24) | (uint32_t(header[25]) << 16) | (uint32_t(header[26]) << 8) |
         uint32_t(header[27]);
}

bool changed_since_backup(const AutoBackupConfig& config, std::optional<uint32_t> counter) {
  return !config.clean_counter || !counter || *config.clean_counter != *counter;
}

std::string new_backup_tag() {
  std::vector<uint8_t> b = random_bytes(kTagLength / 2);
  return to_hex(b.data(), b.size());
}

db::Result<> set_up_auto_backup(db::Db& db, const fs::path& ledger, const fs::path& folder,
                                std::string_view password_check, Instant now) {
  return bookkeep(db, ledger, Changed::Dirty, std::nullopt, [&](db::Db& d) -> db::Result<> {
    auto tag = db::get_setting(d, kTag);
    if (!tag) return std::unexpected(tag.error());
    if (!*tag || !is_tag(**tag)) {
      if (auto r = db::set_setting(d, kTag, new_backup_tag()); !r) return r;
    }
    auto old = db::get_setting(d, kFolder);
    if (!old) return std::unexpected(old.error());
    if (!*old || fs::path(**old) != folder) {
      for (const char* key : {kLastAt, kLastFile, kFailedAt, kFailure})
        if (auto r = db::clear_setting(d, key); !r) return r;
    }
    if (auto r = db::set_setting(d, kFolder, folder.string()); !r) return r;
    if (auto r = db::set_setting(d, kPasswordCheck, password_check); !r) return r;
    return db::set_setting(d, kSetUpAt, format_iso(now));
  });
}

db::Result<> set_auto_backup_options(db::Db& db, const fs::path& ledger, int keep, int warn_days) {
  return bookkeep(db, ledger, Changed::Keep, std::nullopt, [&](db::Db& d) -> db::Result<> {
    if (auto r = db::set_setting(d, kKeep, std::to_string(keep)); !r) return r;
    return db::set_setting(d, kWarnDays, std::to_string(warn_days));
  });
}

db::Result<> turn_off_auto_backup(db::Db& db, const fs::path& ledger) {
  return bookkeep(db, ledger, Changed::Dirty, std::nullopt, [&](db::Db& d) -> db::Result<> {
    for (const char* key :
         {kFolder, kPasswordCheck, kKeep, kWarnDays, kSetUpAt, kLastAt, kLastFile, kFailedAt, kFailure})
      if (auto r = db::clear_setting(d, key); !r) return r;
    return {};
  });
}

db::Result<> record_auto_backup_failure(db::Db& db, const fs::path& ledger, std::string_view message,
                                        Instant now) {
  return bookkeep(db, ledger, Changed::Keep, std::nullopt, [&](db::Db& d) -> db::Result<> {
    if (auto r = db::set_setting(d, kFailedAt, format_iso(now)); !r) return r;
    return db::set_setting(d, kFailure, message);
  });
}

std::string auto_backup_name(Instant t, std::string_view tag) {
  std::string name(kAutoBackupStem);
  name.append(stamp(t)).append(kAutoMark).append(tag).append(kJson);
  return name;
}

std::optional<std::string> read_auto_backup_name(std::string_view name, std::string_view tag) {
  if (!is_tag(tag) ||
      name.size() != kAutoBackupStem.size() + kStampLength + kAutoMark.size() + kTagLength + kJson.size() ||
      !name.starts_with(kAutoBackupStem) || !name.ends_with(kJson))
    return std::nullopt;
  name.remove_prefix(kAutoBackupStem.size());
  std::string iso = iso_from_stamp(name.substr(0, kStampLength));
  name.remove_prefix(kStampLength);
  if (iso.empty() || !name.starts_with(kAutoMark) || name.substr(kAutoMark.size(), kTagLength) != tag)
    return std::nullopt;
  return iso;
}

std::expected<std::vector<AutoBackupFile>, std::string> list_auto_backups(const fs::path& folder,
                                                                          std::string_view tag) {
  std::vector<AutoBackupFile> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
      return std::unexpected(folder_missing_message(folder));
    return std::unexpected("Cannot read " + folder.string() + ": " + ec.message());
  }
  for (const fs::directory_entry& e : it) {
    auto date = read_auto_backup_name(e.path().filename().string(), tag);
    if (!date || !plain_file(e.path())) continue;
    uint64_t size = e.file_size(ec);
    out.push_back({e.path(), *date, ec ? 0 : size});
  }
  std::sort(out.begin(), out.end(), [](const AutoBackupFile& a, const AutoBackupFile& b) {
    return a.path.filename() > b.path.filename();
  });
  return out;
}

std::expected<int, std::string> prune_auto_backups(const fs::path& folder, std::string_view tag, int keep) {
  auto all = list_auto_backups(folder, tag);
  if (!all) return std::unexpected(all.error());
  int removed = 0;
  std::error_code ec;
  for (size_t i = static_cast<size_t>(std::max(keep, 0)); i < all->size(); ++i) {
    if (fs::remove((*all)[i].path, ec)) ++removed;
    if (ec) return std::unexpected("Cannot remove " + (*all)[i].path.string() + ": " + ec.message());
  }
  fs::directory_iterator it(folder, ec);
  if (ec) return removed;
  for (const fs::directory_entry& e : it) {
    if (is_partial_of(e.path().filename().string(), tag) && plain_file(e.path())) fs::remove(e.path(), ec);
  }
  return removed;
}

std::expected<AutoBackupDone, std::string> run_auto_backup(Guarded<db::Db>& live, const fs::path& ledger,
                                                           std::string_view password, Instant now,
                                                           AutoBackupProgress* progress,
                                                           const AutoBackupHooks* hooks) {
  Progress* work = progress ? &progress->work : nullptr;
  struct StageBack {
    AutoBackupProgress* p;
    ~StageBack() {
      if (p) p->stage.store(AutoBackupStage::Idle);
    }
  } stage_back{progress};
  auto set_stage = [&](AutoBackupStage s) {
    if (progress) progress->stage.store(s);
  };

  AutoBackupConfig config;
  {
    auto held = take(live, "Database lock error.");
    if (!held) return std::unexpected(held.error());
    auto c = read_auto_backup_config(**held);
    if (!c) return std::unexpected(c.error().message);
    if (!*c) return std::unexpected(std::string(kNotSetUp));
    config = std::move(**c);
  }

  InstanceLock instance;
  fs::path lock_path = ledger;
  lock_path += ".auto-backup.lock";
  instance.fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (instance.fd < 0 || ::flock(instance.fd, LOCK_EX | LOCK_NB) != 0) {
    if (instance.fd >= 0 && errno == EWOULDBLOCK) return std::unexpected(std::string(kAnotherInstance));
    return std::unexpected(not_written("Cannot lock " + lock_path.string() + ": " + std::strerror(errno)));
  }

  // A failure is noted in the ledger, for the header and the next start.
  auto failed = [&](std::string message) -> std::unexpected<std::string> {
    if (message != kCancelled) {
      if (auto held = take(live, "Database lock error.")) {
        (void)record_auto_backup_failure(**held, ledger, message, now);
      }
    }
    return std::unexpected(std::move(message));
  };

  auto matches = auth::verify_pin(password, config.password_check);
  if (!matches) return failed(not_written(matches.error()));
  if (!*matches) return failed(std::string(kPasswordMismatch));

  struct stat st {};
  if (::stat(config.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return failed(folder_missing_message(config.folder));

  set_stage(AutoBackupStage::Copying);
  View view;
  // A failure ends the view first, so that the ledger is back in its journal
  // mode before the failure is noted.
  auto view_failed = [&](std::string message) {
    if (!view.ended) (void)view.end(live, ledger);
    return failed(std::move(message));
  };
  if (auto r = open_view(view, live, ledger, work, !(hooks && hooks->copy_snapshot)); !r) {
    if (r.error() == kCancelled) return view_failed(r.error());
    return view_failed(not_written("Cannot read the ledger for the backup: " + r.error()));
  }
  if (hooks && hooks->after_snapshot) hooks->after_snapshot();

  set_stage(AutoBackupStage::Sealing);
  Instant at = now;
  std::error_code ec;
  while (fs::exists(config.folder / auto_backup_name(at, config.tag), ec)) at += std::chrono::seconds(1);
  fs::path target = config.folder / auto_backup_name(at, config.tag);
  View::End viewed;
  {
    ReplacingFile file;
    if (auto r = file.open(target); !r) {
      if (::stat(config.folder.c_str(), &st) != 0) return view_failed(folder_missing_message(config.folder));
      return view_failed(not_written(r.error()));
    }
    auto church = church_name_for_export(view.db);
    if (!church) return view_failed(not_written(church.error()));
    auto to_file = [&](std::string_view piece) -> std::expected<void, std::string> {
      if (hooks && hooks->before_write) hooks->before_write(file.size());
      return file.write(piece);
    };
    if (auto r = stream_encrypted_export(view.db, *church, password, to_file, work); !r)
      return view_failed(r.error() == kCancelled ? r.error() : not_written(r.error()));
    if (work && work->cancelled()) return view_failed(std::string(kCancelled));
    auto ended = view.end(live, ledger);
    if (!ended) return failed(not_written(ended.error()));
    viewed = *ended;
    if (auto r = file.commit(); !r) return failed(not_written(r.error()));
  }
  AutoBackupDone done;
  done.path = target;
  done.bytes = fs::file_size(target, ec);

  set_stage(AutoBackupStage::Pruning);
  if (auto removed = prune_auto_backups(config.folder, config.tag, config.keep)) done.removed = *removed;

  auto held = take(live, "Database lock error.");
  if (!held) return std::unexpected(held.error());
  auto noted = bookkeep(**held, ledger, viewed.changed_after ? Changed::Dirty : Changed::Clean,
                        viewed.counter, [&](db::Db& d) -> db::Result<> {
                          if (auto r = db::set_setting(d, kLastAt, format_iso(at)); !r) return r;
                          if (auto r = db::set_setting(d, kLastFile, target.filename().string()); !r)
                            return r;
                          if (auto r = db::clear_setting(d, kFailedAt); !r) return r;
                          return db::clear_setting(d, kFailure);
                        });
  if (!noted)
    return std::unexpected("The automatic backup " + target.string() +
                           " was written, but the ledger could not note it: " + noted.error().message);
  return done;
}

}  // namespace backup
