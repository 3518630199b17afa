// Safety copies: a copy of the whole ledger file taken with SQLite's online
// backup API just before an operation replaces or merges into the ledger,
// kept in the folder `safety` beside the ledger file, newest five only.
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
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "lib/clock.h"

namespace backup {

// The operations that make a safety copy.
constexpr std::string_view kOpRestoreReplace = "restore-replace";
constexpr std::string_view kOpRestoreMerge = "restore-merge";
constexpr std::string_view kOpImportReplace = "import-online-replace";
constexpr std::string_view kOpPutBack = "put-back";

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
// copy's path. Messages: "Cannot make a safety copy: REASON".
std::expected<std::filesystem::path, std::string> make_safety_copy(db::Db& db,
                                                                   const std::filesystem::path& ledger,
                                                                   std::string_view operation, Instant now);

// The safety copies of `ledger`, newest first (an absent folder: none).
std::expected<std::vector<SafetyCopy>, std::string> list_safety_copies(const std::filesystem::path& ledger);

// Puts back copy number `n` of the list (1 = newest): checks that it is an
// intact SQLite file, makes a safety copy of the ledger as it stands
// (operation "put-back"), then copies the chosen file over the ledger open in
// `db`, which must have no transaction open. Messages: "No safety copy
// number N.", "Safety copy is damaged: REASON", make_safety_copy's, or the
// database's text.
std::expected<void, std::string> put_back_safety_copy(db::Db& db, const std::filesystem::path& ledger,
                                                      size_t n, Instant now);

}  // namespace backup
