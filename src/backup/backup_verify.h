// Checking a backup without restoring it: what kind of file it is, whether
// it is whole, and what it holds.
//
// A file is whole when it reads under every rule a restore applies (for a
// sealed one: the envelope, the password, the plaintext's checksum; then the
// document's format, version and data checksum, and its carried section's
// version and checksum) and every row keeps the rules the ledger's database
// would enforce on it, with the references between rows resolved inside the
// document itself (a backup holds the whole ledger):
//   Member    its household is in the backup
//   Pledge    its target is above zero; its member and fund are in the backup
//   Gift      its amount is above zero; its status is POSTED or VOIDED; its
//             member, fund and pledge are in the backup
//   Audit     its gift is in the backup
//   carried   each entry's rule (backup/carried_tables.h); values unique in
//             the table where the table's other unique columns require it;
//             added columns name a row of the backup
//   and the posted gifts add up within 64 bits (ledger_totals.h).
// A problem is told as "RECORD ID: WHAT." ("Gift c1: its fund f9 is not in
// the backup."). Reading the file costs little more than reading it for a
// restore, in one pass, and nothing of the ledger is touched. References are
// resolved by the 64-bit hashes of the ids (see IdSet in backup_verify.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup_document.h"
#include "db/sqlite.h"
#include "lib/progress.h"

namespace backup {

enum class BackupKind { Plain, Sealed, Unknown };

// The kind of backup a text is, from the first key of its top-level object
// that only one kind has: "data" (plain), "salt_b64", "nonce_b64" or
// "ciphertext_b64" (sealed). The format tag does not decide: a file with the
// other kind's tag is refused for its tag by that kind's reader. Unknown for
// anything else, a text that is not JSON among them.
BackupKind detect_backup_kind(std::string_view text);

// The same from the first 64 KiB of a file (Unknown when they do not tell, or
// the file cannot be read).
BackupKind sniff_backup_kind(const std::filesystem::path& path);

// The sentences for a file of the other kind than the one expected.
constexpr std::string_view kSealedGivenAsPlain =
    "This file is a sealed backup: choose the sealed restore and give its password.";
constexpr std::string_view kPlainGivenAsSealed =
    "This file is a plain backup, not a sealed one: choose the plain restore; it needs no password.";
constexpr std::string_view kSealedNeedsPassword = "This file is a sealed backup: give its password.";

// What a backup holds (or, for summarize_ledger, what the ledger holds).
struct BackupSummary {
  BackupKind kind = BackupKind::Unknown;
  std::string church_name;
  std::string exported_at;  // empty for the ledger
  bool carried = false;     // the document has the carried section (the ledger: true)
  RestoredRows rows;        // per table of the six, and per carried entry
  uint64_t posted_gifts = 0;
  int64_t posted_total_cents = 0;
  std::optional<std::string> newest_gift;  // the latest gift date of the posted gifts
  std::vector<std::string> problems;       // the first kMaxProblems
  uint64_t problem_count = 0;

  static constexpr size_t kMaxProblems = 20;
  bool whole() const { return problem_count == 0; }
};

// Checks the backup `text` (plain, or sealed with `password`) without
// touching any ledger. Messages (the file is not readable as a backup): the
// readers' and checks' of a restore, in its order, or kSealedNeedsPassword
// for a sealed text without a password. Row problems are in the summary.
// A sealed text is opened in place: `text` holds no usable text afterwards.
// `progress` follows the checking (bytes) and can stop it (kCancelled).
std::expected<BackupSummary, std::string> verify_backup(std::string& text,
                                                        const std::optional<std::string>& password,
                                                        Progress* progress = nullptr);

// What the ledger open in `db` holds, counted as a backup's summary is.
std::expected<BackupSummary, std::string> summarize_ledger(db::Db& db);

// The summary as JSON: {"kind", "church_name", "exported_at", "carried",
// "rows": {TABLE: n...}, "posted_gifts", "posted_total_cents", "newest_gift",
// "whole", "problems": [...], "problem_count"}.
std::string to_json(const BackupSummary& s);

const char* kind_name(BackupKind k);  // "plain", "sealed", "unknown"

}  // namespace backup
