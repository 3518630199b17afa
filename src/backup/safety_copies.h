// Safety copies: a copy of the whole ledger file taken with SQLite's online
// backup API just before an operation replaces or merges into the ledger,
// kept in the folder `safety` beside the ledger file, newest five only.
//
// Every operation that replaces or merges records (a restore, text or file,
// plain or sealed; an online import, merging or replacing; putting a copy
// back; merging two members) makes its copy through one SafetyCopyGuard:
// made just before the operation writes, kept only once it has committed a
// change. An operation that fails, is cancelled or changes nothing keeps no
// copy and leaves the five kept before as they were. What it changed is told
// table by table against the copy.
//
// File name: LEDGER-STEM.YYYYMMDDTHHMMSSmmmZ.OPERATION.sqlite3, the instant in
// UTC to the millisecond, OPERATION one of the names below; for example
// church.20261215T122428123Z.restore-replace.sqlite3. Names sort by date, and
// the date and the operation are read back from the name. A copy is written
// under a temporary name and renamed into place once complete.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "lib/clock.h"
#include "lib/progress.h"

namespace backup {

// The operations that make a safety copy.
constexpr std::string_view kOpRestoreReplace = "restore-replace";
constexpr std::string_view kOpRestoreMerge = "restore-merge";
constexpr std::string_view kOpImportReplace = "import-online-replace";
constexpr std::string_view kOpImportMerge = "import-online-merge";
constexpr std::string_view kOpPutBack = "put-back";
constexpr std::string_view kOpMergeMembers = "merge-members";

constexpr size_t kSafetyCopiesKept = 5;

struct SafetyCopy {
  std::filesystem::path path;
  std::string date;       // 2026-12-15T12:24:28.123+00:00
  std::string operation;  // one of the names above
  uint64_t size = 0;      // bytes
};

// LEDGER's folder / "safety".
std::filesystem::path safety_folder(const std::filesystem::path& ledger);

// Copies the ledger open in `db` (whose file is `ledger`) into a new safety
// copy stamped `now`, then removes all but the newest five. Returns the new
// copy's path. Messages: "Cannot make a safety copy: REASON". Operations use
// SafetyCopyGuard, which keeps a copy only for a change.
std::expected<std::filesystem::path, std::string> make_safety_copy(db::Db& db,
                                                                   const std::filesystem::path& ledger,
                                                                   std::string_view operation, Instant now);

// What an operation changed in one table, its rows matched by their key
// against the ledger as it was.
struct TableChanges {
  std::string table;
  uint64_t added = 0, changed = 0, removed = 0, unchanged = 0;
};

struct LedgerChanges {
  // The six tables of the backup document in its order, then the other
  // tables of the ledger by name (not the schema's versions nor pledge_paid,
  // which the gifts make).
  std::vector<TableChanges> tables;
  bool known = true;  // false when the comparison failed (the change itself stands)

  bool any() const;
};

// Compares the ledger open in `db` with the ledger file `before` (of the same
// schema). Needs no transaction open on `db`. `progress` counts tables.
std::expected<LedgerChanges, std::string> compare_ledgers(db::Db& db, const std::filesystem::path& before,
                                                          Progress* progress = nullptr);

// The safety copy of one operation on the ledger open in `db` (whose file is
// `ledger`):
//   before_write(op) / make(op)  copies the ledger (operation `op`, stamped
//       with `clock`), just before the operation writes; older copies stay
//   settle()  once the operation has committed: compares the ledger with the
//       copy, keeps the copy (then only the newest five) when anything
//       changed, removes it when nothing did, and returns the changes
//   destroyed unsettled  (the operation failed or was cancelled) the copy is
//       removed
// Settle with no copy made (the operation never came to write) changes
// nothing and reports no tables.
// `progress`, when given, shows the copying and the comparing.
struct SafetyCopyGuard {
  SafetyCopyGuard(db::Db& db, std::filesystem::path ledger, std::function<Instant()> clock,
                  Progress* progress = nullptr);
  ~SafetyCopyGuard();
  SafetyCopyGuard(const SafetyCopyGuard&) = delete;
  SafetyCopyGuard& operator=(const SafetyCopyGuard&) = delete;

  std::expected<void, std::string> make(std::string_view operation);
  std::function<std::expected<void, std::string>()> before_write(std::string_view operation);
  LedgerChanges settle();

  // The copy's file name once settled and kept; empty otherwise.
  std::string kept() const { return kept_; }

 private:
  db::Db& db_;
  std::filesystem::path ledger_;
  std::function<Instant()> clock_;
  Progress* progress_;
  std::filesystem::path copy_;
  std::string kept_;
  bool settled_ = false;
};

// The safety copies of `ledger`, newest first (an absent folder: none).
std::expected<std::vector<SafetyCopy>, std::string> list_safety_copies(const std::filesystem::path& ledger);

// Puts back copy number `n` of the list (1 = newest): checks that it is an
// intact SQLite file, makes a safety copy of the ledger as it stands
// (operation "put-back", through a SafetyCopyGuard, kept when the ledger
// changed), then copies the chosen file over the ledger open in `db`, which
// must have no transaction open. What belongs to this machine stays as it
// stands: the administrator PIN's hash and the "local." settings (the
// recovery code's hash among them), so that a put-back never brings back an
// earlier PIN or recovery code. Returns what changed. Messages: "No safety
// copy number N.", "Safety copy is damaged: REASON", make_safety_copy's, or
// the database's text.
std::expected<LedgerChanges, std::string> put_back_safety_copy(db::Db& db,
                                                               const std::filesystem::path& ledger, size_t n,
                                                               std::function<Instant()> clock,
                                                               Progress* progress = nullptr);

}  // namespace backup
