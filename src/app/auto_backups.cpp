/*
 * Makes the ledger's automatic backups on one background thread and reports on them as JSON.
 * Callers leave requests in the shared Runner under its mutex, and start() launches the thread
 * unless one is busy. The thread reads the configuration, finds the password, decides whether a
 * backup is wanted and makes it with neither lock held by this code. Where both locks are held at
 * once, the database's is taken first and the runner's mutex second; the reverse order could
 * deadlock.
 */
#include "app/auto_backups.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "app/session.h"
#include "backup/backup_encrypted.h"
#include "lib/auth.h"
#include "lib/json_writer.h"

namespace auto_backup {

namespace fs = std::filesystem;

namespace {

constexpr auto kDay = std::chrono::hours(24);
// The rest between a failed daily attempt and the next one.
constexpr auto kRetryAfter = std::chrono::hours(1);

// Why the thread was started. Only Tick and Close are tested when deciding: Now acts through
// now_requested, and Lookup is there to have the password fetched.
enum class Job { Lookup, Tick, Close, Now };

// stat follows symbolic links, so a link to a directory counts. Any error, such as an unmounted
// parent or a denied path, counts as not there.
bool folder_there(const fs::path& folder) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Runner& runner(AppState& s) { return *s.auto_backups; }

// Reads the configuration into the runner's copy, waiting for the lock.
std::expected<std::optional<backup::AutoBackupConfig>, std::string> read_config(AppState& s) {
  auto held = take_db(s);
  if (!held) return std::unexpected(held.error());
  auto c = backup::read_auto_backup_config(**held);
  if (!c) return std::unexpected(c.error().message);
  // Taken while the database is still held, in the order all of this code follows. A failed read
  // has returned already and leaves the earlier copy in place.
  std::lock_guard<std::mutex> l(runner(s).mutex);
  runner(s).config = *c;
  return *c;
}

// The same without waiting: the copy read last when the lock is taken.
std::optional<backup::AutoBackupConfig> config_now(AppState& s) {
  // If another thread holds the database, or it is marked broken, the answer is the cached copy,
  // which is empty until a first read succeeds.
  std::unique_lock<std::mutex> db_lock(s.db.mutex, std::try_to_lock);
  if (db_lock.owns_lock() && !s.db.broken) {
    auto c = backup::read_auto_backup_config(s.db.value);
    db_lock.unlock();
    std::lock_guard<std::mutex> l(runner(s).mutex);
    // A failed read keeps the older copy, so one bad read does not make the ledger look as if it
    // had no backups set up.
    if (c) runner(s).config = *c;
    return runner(s).config;
  }
  if (db_lock.owns_lock()) db_lock.unlock();
  std::lock_guard<std::mutex> l(runner(s).mutex);
  return runner(s).config;
}

// Works from the file's path and not the open database, so callers can use it while holding the
// runner's mutex without breaking the lock order.
bool changed(const backup::AutoBackupConfig& c, const AppState& s) {
  return backup::changed_since_backup(c, backup::ledger_change_counter(s.db_path));
}

// Whether the daily backup is due (the runner's mutex held).
bool daily_due(const Runner& r, const backup::AutoBackupConfig& c, bool ledger_changed, Instant now) {
  if (!ledger_changed) return false;
  if (c.last_at) {
    auto last = backup::read_iso(*c.last_at);
    // With a backup at 09:00 on Monday this refuses at 08:59 on Tuesday and lets 09:00 through. A
    // last time in the future (a clock set back) or one that cannot be read does not block the
    // backup.
    if (last && now - *last < kDay && now >= *last) return false;
  }
  if (r.attempted_at && r.outcome == Outcome::Failed) {
    // Trying again with the same password would fail again, so daily attempts stop until a
    // password is entered, the backups are set up anew or another run clears the flag.
    if (r.password_refused) return false;
    // A missing folder skips the hour's rest: the backup is due as soon as the folder is back, for
    // instance when a drive is plugged in.
    if (r.folder_missing) return folder_there(c.folder);
    if (now - *r.attempted_at < kRetryAfter && now >= *r.attempted_at) return false;
  }
  return true;
}

// Best effort: a failure to take the database or to write the note is dropped. It takes the
// database lock, so the runner's mutex must not be held by the caller.
void record_failure(AppState& s, std::string_view message) {
  if (auto held = take_db(s)) (void)backup::record_auto_backup_failure(**held, s.db_path, message, s.clock());
}

// The password for the backups: the one held, else (once per start) the
// keyring's when it is the one set up. Empty when there is none.
std::string password_for(AppState& s, const backup::AutoBackupConfig& c) {
  Runner& r = runner(s);
  {
    std::lock_guard<std::mutex> l(r.mutex);
    // An empty result after keyring_tried means that the user has to enter the password; the
    // keyring is not asked again.
    if (!r.password.empty() || r.keyring_tried) return r.password;
    r.looking_up = true;
  }
  // Asked without the mutex, since a slow keyring would otherwise block status polls and Cancel.
  auto found = r.keyring.lookup(c.tag);
  std::string problem;
  std::string password;
  if (!found) {
    problem = "The keyring could not be asked for the backup password: " + found.error() + ".";
  } else if (!*found) {
    problem = "No backup password is kept in this computer's keyring for this ledger.";
  } else {
    // The keyring may hold a password from an earlier set-up. It is checked against the stored
    // hash before use, so a stale one is reported instead of being tried on a backup.
    auto same = auth::verify_pin(**found, c.password_check);
    if (same && *same) {
      password = **found;
    } else {
      problem = std::string(kKeyringMismatch);
      record_failure(s, kKeyringMismatch);
    }
    secrets::wipe(**found);
  }
  std::lock_guard<std::mutex> l(r.mutex);
  r.looking_up = false;
  r.keyring_tried = true;
  r.keyring_problem = problem;
  // The user may have entered a password while the keyring was being asked; that one stays.
  if (!password.empty() && r.password.empty()) {
    r.password = password;
    r.password_from = "keyring";
  }
  secrets::wipe(password);
  return r.password;
}

// The runner's thread: decides, then makes the backups the job asks for.
// Returns false when there was nothing to back up with (no configuration or
// no password).
bool decide_and_back_up(AppState& s, Job job) {
  Runner& r = runner(s);
  auto config = read_config(s);
  bool able = false;
  if (config && *config) {
    std::string password = password_for(s, **config);
    able = !password.empty();
    // The first round serves the job; later ones serve a request or a window close that came
    // during the backup. If the window closes while round 0 is copying and the ledger changed
    // after the snapshot, round 1 makes a second backup. Three rounds bound the loop when the
    // ledger keeps changing.
    for (int round = 0; !password.empty() && round < 3; ++round) {
      bool go = false;
      {
        std::lock_guard<std::mutex> l(r.mutex);
        bool ledger_changed = changed(**config, s);
        // An explicit request goes ahead even when the ledger has not changed; the other branches
        // all need a change.
        if (r.now_requested)
          go = true;
        else if (round == 0 && (r.close_requested || job == Job::Close))
          go = ledger_changed;
        else if (round == 0 && job == Job::Tick)
          go = daily_due(r, **config, ledger_changed, s.clock());
        else  // after a backup: one more for a window closing on a change made since its snapshot
          go = r.close_requested && ledger_changed && r.outcome == Outcome::Written;
        // Cleared before the backup starts, so a request made while it runs sets the flag again
        // and gets a backup of its own.
        r.now_requested = false;
        if (r.cancel_requested) go = false;  // a Cancel that came while this thread was deciding
        if (go) {
          r.running = true;
          // Reset under the same mutex that cancel() takes. A Cancel before this point was seen in
          // cancel_requested, and one after it sets the flag again and reaches the backup.
          r.progress.work.cancel.store(false);
        }
      }
      if (!go) break;
      // Taken before the backup starts, so the hour's rest after a failure counts from the start
      // of the attempt.
      Instant now = s.clock();
      auto done = backup::run_auto_backup(s.db, s.db_path, password, now, &r.progress, &r.hooks);
      {
        std::lock_guard<std::mutex> l(r.mutex);
        r.running = false;
        r.attempted_at = now;
        ++r.attempts;
        r.password_refused = false;
        r.folder_missing = false;
        if (done) {
          r.outcome = Outcome::Written;
          r.message = done->path.filename().string();
        } else if (done.error() == kCancelled) {
          r.outcome = Outcome::Cancelled;
          r.message = done.error();
        } else {
          r.outcome = Outcome::Failed;
          r.message = done.error();
          // The kind of failure is recognised by its exact text. These messages must stay
          // identical to those run_auto_backup returns, or daily_due falls back to hourly retries.
          r.password_refused = done.error() == backup::kPasswordMismatch;
          r.folder_missing = done.error() == backup::folder_missing_message(config->value().folder);
        }
        r.changed.notify_all();
      }
      // A failure or a Cancel ends the rounds. A request made meanwhile is still picked up by
      // work().
      if (!done) break;
      // The next round must compare the ledger with the record as it stands after this backup, not
      // with the one read before it.
      config = read_config(s);
      if (!config || !*config) break;
    }
    secrets::wipe(password);
  }
  return able;
}

void work(AppState& s, Job job) {
  Runner& r = runner(s);
  // Below the window's threads, so that painting and commands come first.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
  for (;;) {
    bool able = decide_and_back_up(s, job);
    std::lock_guard<std::mutex> l(r.mutex);
    r.running = false;
    // The request is tested and busy cleared under one lock, so start_now() is either seen here or
    // finds busy false and starts a new thread. Without a configuration or password the request is
    // dropped; keeping it would make this loop spin, as nothing would clear it.
    if (!r.now_requested || !able) {
      r.now_requested = false;
      r.busy = false;
      r.changed.notify_all();
      return;
    }
    job = Job::Now;  // asked for after this thread had decided
  }
}

// Starts the runner's thread for `job` unless it is at work already. The
// runner's mutex is held by the caller.
void start(AppState& s, Runner& r, Job job) {
  // The job is dropped when a thread is at work, which is why callers that must not be missed set
  // now_requested or close_requested first.
  if (r.busy) return;
  // Needed because assigning to a joinable std::thread ends the program. Joining with the mutex
  // held cannot deadlock: the old thread cleared busy in its last locked section.
  if (r.thread.joinable()) r.thread.join();  // ended: only its last lines were left
  r.busy = true;
  r.cancel_requested = false;
  // The thread keeps a plain pointer, so the AppState must outlive it.
  AppState* state = &s;
  r.thread = std::thread([state, job] { work(*state, job); });
}

std::string_view stage_name(backup::AutoBackupStage st) {
  switch (st) {
    case backup::AutoBackupStage::Idle: return "idle";
    case backup::AutoBackupStage::Copying: return "copying";
    case backup::AutoBackupStage::Sealing: return "sealing";
    case backup::AutoBackupStage::Pruning: return "pruning";
  }
  return "idle";
}

std::string_view outcome_name(Outcome o) {
  switch (o) {
    case Outcome::None: return "none";
    case Outcome::Written: return "written";
    case Outcome::Failed: return "failed";
    case Outcome::Cancelled: return "cancelled";
  }
  return "none";
}

// Catches a read-only mount first; if statvfs fails, access alone decides. Creating a file in a
// directory needs both write and search permission.
bool writable_folder(const fs::path& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) return false;
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

Runner::~Runner() {
  progress.work.cancel.store(true);
  // The thread uses this object, so it has to end before the members are destroyed and before the
  // password is wiped.
  if (thread.joinable()) thread.join();
  secrets::wipe(password);
}

std::shared_ptr<Runner> new_runner() { return std::make_shared<Runner>(); }

std::string status_json(AppState& s) {
  Runner& r = runner(s);
  // Everything that may touch the database or the folder is gathered before the runner's mutex is
  // taken, which keeps the lock order and the locked part short.
  std::optional<backup::AutoBackupConfig> c = config_now(s);
  bool ledger_changed = c && changed(*c, s);
  bool found = c && folder_there(c->folder);
  Instant now = s.clock();
  bool warn = false;
  if (c && ledger_changed) {
    // Counted from the last backup, or from the set-up when there has been none; an unreadable
    // time warns at once. With warn_days 7 and a last backup on 1 March at 10:00, a changed ledger
    // warns from 8 March at 10:00.
    auto since = backup::read_iso(c->last_at ? *c->last_at : c->set_up_at);
    warn = !since || now - *since >= std::chrono::days(c->warn_days);
  }
  std::lock_guard<std::mutex> l(r.mutex);
  JsonWriter w;
  w.begin_object();
  w.field("configured", c.has_value());
  w.field("folder", c ? std::optional<std::string>(c->folder.string()) : std::nullopt);
  w.field("folder_found", found);
  w.field("keep", static_cast<int64_t>(c ? c->keep : backup::kDefaultKeep));
  w.field("warn_days", static_cast<int64_t>(c ? c->warn_days : backup::kDefaultWarnDays));
  w.field("last_at", c ? c->last_at : std::nullopt);
  w.field("last_file", c ? c->last_file : std::nullopt);
  w.field("changed", ledger_changed);
  w.field("warn", warn);
  w.field("failure", c ? c->failure : std::nullopt);
  w.field("failed_at", c ? c->failed_at : std::nullopt);
  // With a configuration this is where the held password came from, or "looking" until the keyring
  // has been tried, or "needed" when only the user can supply it.
  std::string password = "none";
  if (c) {
    if (!r.password.empty()) {
      password = r.password_from;
    } else if (r.looking_up || !r.keyring_tried) {
      password = "looking";
      // Once per start, in the background: the keyring may answer slowly.
      if (!r.keyring_tried) start(s, r, Job::Lookup);
    } else {
      password = "needed";
    }
  }
  w.field("password", password);
  w.field("keyring_problem",
          r.keyring_problem.empty() ? std::nullopt : std::optional<std::string>(r.keyring_problem));
  // True only while a backup is being made; "working" below also covers the time the thread spends
  // deciding or asking the keyring.
  w.field("running", r.running);
  const Progress& p = r.progress.work;
  w.field("stage", stage_name(r.running ? r.progress.stage.load() : backup::AutoBackupStage::Idle));
  w.field("phase", phase_name(p.phase.load()));
  w.field("done", p.done.load());
  w.field("total", p.total.load());
  w.field("working", r.busy);
  w.field("closing", r.close_requested);
  w.field("attempts", static_cast<int64_t>(r.attempts));
  // Attempts ended since the close began: with 4 attempts at the close and 5 now, this is 1.
  w.field("closing_attempts", static_cast<int64_t>(r.close_requested ? r.attempts - r.attempts_at_close : 0));
  w.field("outcome", outcome_name(r.outcome));
  w.field("message", r.outcome == Outcome::None ? std::nullopt : std::optional<std::string>(r.message));
  w.end_object();
  return w.out;
}

// Checks nothing itself: the thread decides whether a backup is due, so the caller does not wait
// for the database.
void tick(AppState& s) {
  Runner& r = runner(s);
  std::lock_guard<std::mutex> l(r.mutex);
  start(s, r, Job::Tick);
}

// Returns true when there is a backup, or a decision about one, for the closing window to wait
// for.
bool begin_close(AppState& s) {
  std::optional<backup::AutoBackupConfig> c = config_now(s);
  Runner& r = runner(s);
  std::lock_guard<std::mutex> l(r.mutex);
  // Only the first call sets the starting count, so calling again while waiting does not reset
  // closing_attempts.
  if (!r.close_requested) r.attempts_at_close = r.attempts;
  r.close_requested = true;
  if (r.running) return true;  // the thread makes one more when the ledger changed after its snapshot
  if (!c || !changed(*c, s) || !folder_there(c->folder)) return false;
  // No password is held and the keyring has nothing more to give, so a thread could not make a
  // backup.
  if (r.password.empty() && r.keyring_tried) return false;
  if (r.busy) return true;  // deciding now: it sees the close
  start(s, r, Job::Close);
  return true;
}

// Success means that the request was accepted, not that a backup was written; the result shows up
// later in status_json.
std::expected<void, std::string> start_now(AppState& s) {
  auto c = read_config(s);
  if (!c) return std::unexpected(c.error());
  if (!*c) return std::unexpected(std::string(backup::kNotSetUp));
  Runner& r = runner(s);
  std::lock_guard<std::mutex> l(r.mutex);
  // Before the keyring has been tried the request is accepted, because the thread looks the
  // password up itself.
  if (r.password.empty() && r.keyring_tried) return std::unexpected(std::string(kPasswordNeeded));
  r.now_requested = true;  // seen by the thread when it is deciding already
  start(s, r, Job::Now);
  return {};
}

void cancel(AppState& s) {
  Runner& r = runner(s);
  std::lock_guard<std::mutex> l(r.mutex);
  // Covers a thread that is still deciding, and stops later rounds too, since only the next
  // start() clears it.
  if (r.busy) r.cancel_requested = true;
  r.progress.work.cancel.store(true);
}

// Reports busy, not the runner's running flag, so it is true during a keyring lookup as well.
bool running(AppState& s) {
  Runner& r = runner(s);
  std::lock_guard<std::mutex> l(r.mutex);
  return r.busy;
}

void wait_idle(AppState& s) {
  Runner& r = runner(s);
  std::unique_lock<std::mutex> l(r.mutex);
  // The thread also notifies after each attempt, while still busy, so the condition has to be
  // tested on every wake.
  r.changed.wait(l, [&] { return !r.busy; });
}

std::expected<std::string, std::string> set_up(AppState& s, const std::string& folder_text,
                                               const std::string& password, bool remember) {
  auto actor = commands::require_write(s);
  if (!actor) return std::unexpected(actor.error());
  if (folder_text.empty()) return std::unexpected(std::string("Choose a folder for the automatic backups."));
  std::error_code ec;
  // Made absolute because a later run, such as one from cron, may have another working directory.
  // Normalising works on the text alone: "/a/./b/../c" becomes "/a/c".
  fs::path folder = fs::absolute(folder_text, ec).lexically_normal();
  if (ec) return std::unexpected(std::string("Choose a folder for the automatic backups."));
  // A trailing slash leaves an empty last component, so the parent is the folder meant; "/" itself
  // is kept.
  if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();  // "/a/b/"
  if (!folder_there(folder)) return std::unexpected(backup::folder_missing_message(folder));
  if (!writable_folder(folder))
    return std::unexpected("The folder " + folder.string() + " cannot be written to.");
  if (password.size() < backup::kMinPasswordBytes)
    return std::unexpected(std::string("Backup password must be at least 8 characters."));
  auto check = auth::hash_pin(password);
  if (!check) return std::unexpected(check.error());
  std::string tag;
  {
    auto held = take_db(s);
    if (!held) return std::unexpected(held.error());
    if (auto r = backup::set_up_auto_backup(**held, s.db_path, folder, *check, s.clock()); !r)
      return std::unexpected(r.error().message);
    auto c = backup::read_auto_backup_config(**held);
    if (!c || !*c) return std::unexpected(c ? std::string(backup::kNotSetUp) : c.error().message);
    // The tag names this ledger's entry in the keyring, so it is read back from the stored
    // configuration before the keyring is used.
    tag = (*c)->tag;
    std::lock_guard<std::mutex> l(runner(s).mutex);
    runner(s).config = *c;
  }
  Runner& r = runner(s);
  std::string note;
  std::string from = "entered";
  if (remember) {
    // Called with neither lock held. A refusal by the keyring does not undo the set-up: the
    // password is held in memory and the returned note tells the user.
    auto kept = r.keyring.store(tag, password);
    if (kept)
      from = "keyring";
    else
      note = "The keyring could not keep the password (" + kept.error() +
             "); it will be asked for once each time ShepherdFolio starts.";
  } else {
    (void)r.keyring.clear(tag);
  }
  std::lock_guard<std::mutex> l(r.mutex);
  secrets::wipe(r.password);
  r.password = password;
  r.password_from = from;
  r.keyring_tried = true;
  r.keyring_problem.clear();
  // Forgets the result under the old settings; a failure left here would make daily_due hold back
  // the first backup under the new ones.
  r.outcome = Outcome::None;
  r.message.clear();
  r.attempted_at.reset();
  r.password_refused = false;
  r.folder_missing = false;
  return note;
}

std::expected<std::string, std::string> enter_password(AppState& s, const std::string& password,
                                                       bool remember) {
  auto c = read_config(s);
  if (!c) return std::unexpected(c.error());
  if (!*c) return std::unexpected(std::string(backup::kNotSetUp));
  // Checked against the stored hash, so a mistyped password replaces neither the one held nor the
  // one in the keyring.
  auto same = auth::verify_pin(password, (*c)->password_check);
  if (!same) return std::unexpected(same.error());
  if (!*same) return std::unexpected(std::string(kNotThePassword));
  Runner& r = runner(s);
  std::string note;
  std::string from = "entered";
  if (remember) {
    auto kept = r.keyring.store((*c)->tag, password);
    if (kept)
      from = "keyring";
    else
      note = "The keyring could not keep the password (" + kept.error() +
             "); it will be asked for once each time ShepherdFolio starts.";
  }
  std::lock_guard<std::mutex> l(r.mutex);
  secrets::wipe(r.password);
  r.password = password;
  r.password_from = from;
  r.keyring_tried = true;
  r.keyring_problem.clear();
  // Lifts the stop in daily_due, but the failed attempt stays on record: with a refusal at 10:00
  // and the password entered at 10:10, the next daily attempt comes from 11:00. start_now() does
  // not wait.
  r.password_refused = false;
  return note;
}

// Both ends of each range are allowed. The messages carry the limits as text, so a change to the
// constants must be made there too.
std::expected<void, std::string> check_options(int64_t keep, int64_t warn_days) {
  if (keep < 1 || keep > backup::kMaxKeep)
    return std::unexpected(std::string("Keep between 1 and 1000 backups."));
  if (warn_days < 1 || warn_days > backup::kMaxWarnDays)
    return std::unexpected(std::string("Warn after 1 to 365 days without a backup."));
  return {};
}

std::expected<void, std::string> set_options(Held<db::Db>& db, AppState& s, int keep, int warn_days) {
  if (auto ok = check_options(keep, warn_days); !ok) return ok;
  // The caller holds the database already, so it is read directly; read_config() would try to take
  // it a second time.
  auto c = backup::read_auto_backup_config(*db);
  if (!c) return std::unexpected(c.error().message);
  if (!*c) return std::unexpected(std::string(backup::kNotSetUp));
  if (auto r = backup::set_auto_backup_options(*db, s.db_path, keep, warn_days); !r)
    return std::unexpected(r.error().message);
  auto again = backup::read_auto_backup_config(*db);
  std::lock_guard<std::mutex> l(runner(s).mutex);
  // If reading back fails, the options are stored all the same and the cached copy stays as it was
  // until the next read.
  if (again) runner(s).config = *again;
  return {};
}

std::expected<void, std::string> turn_off(AppState& s) {
  auto actor = commands::require_write(s);
  if (!actor) return std::unexpected(actor.error());
  // Asks a backup under way to stop before this call waits for the database and removes the
  // settings.
  cancel(s);
  std::string tag;
  {
    auto held = take_db(s);
    if (!held) return std::unexpected(held.error());
    auto c = backup::read_auto_backup_config(**held);
    // Read before the settings are removed, since the keyring entry can be found only by its tag.
    // A failed read leaves it empty, and the keyring is then not touched.
    if (c && *c) tag = (*c)->tag;
    if (auto r = backup::turn_off_auto_backup(**held, s.db_path); !r)
      return std::unexpected(r.error().message);
    std::lock_guard<std::mutex> l(runner(s).mutex);
    runner(s).config.reset();
  }
  Runner& r = runner(s);
  if (!tag.empty()) (void)r.keyring.clear(tag);
  std::lock_guard<std::mutex> l(r.mutex);
  secrets::wipe(r.password);
  r.password_from.clear();
  r.keyring_problem.clear();
  r.outcome = Outcome::None;
  r.message.clear();
  r.attempted_at.reset();
  return {};
}

}  // namespace auto_backup
