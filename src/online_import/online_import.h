// Import of the online edition's JSON export: a read-only preview of what a
// document holds, and the import of its households, people, funds,
// contributions and pledges into the ledger in one transaction, recorded in
// backup_import_log so that the same export text is recognised again.
//
// The export (read only; every other key is ignored):
//   { "id": ORG-ID, "name": ORG-NAME,                       strings, required
//     "households": [{"id", "name"}],
//     "people": [{"id" (required), "householdId", "firstName", "lastName",
//                 "email", "phone", "active"}],
//     "funds": [{"id", "name"}],                             position = sort order
//     "givingCategories": [{"id", "fundId"}],                category -> fund
//     "contributionBatches": [{"date", "contributions": [{"id", "personId" (required),
//                 "fundId", "categoryId", "amountCents", "type", "memo"}]}],
//     "pledges": [{"id", "personId" (required), "categoryId", "amountCents",
//                 "notes", "startDate", "endDate"}] }
// A key that is missing or of another JSON type than expected takes its
// fallback (a new UUID for a missing id, "Household", "Fund", "OTHER", today's
// date, null, ...); a non-array list counts as empty and a list element that
// is not an object counts as an object without keys. An object naming a key
// twice is read by its first occurrence. Amounts are used only when written as
// integers (no fraction, no exponent, within 64 bits) of at least 1; other
// contributions and pledges are skipped without error. A contribution whose
// batch date (its first 10 characters) is no day of the calendar from 1900 to
// 2100 is skipped too, and still counts in the expected total, so the totals
// check reports it. A person whose first and last names are both missing or
// blank is written as "Unnamed" "(online id ID)". The preview lists every row
// skipped or changed in sentences (`notes`).
//
// Callers hold the database lock for the whole operation; the import command
// runs the write check before it takes the lock.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "lib/clock.h"
#include "lib/progress.h"

namespace online_import {

// Top-level keys of the export that the ledger does not take, in report order.
extern const char* const kUnsupportedKeys[13];

struct OnlineImportPreview {
  std::string church_name;
  std::string source_org_id;
  std::string source_hash;  // SHA-256 of the exact text, lower-case hex
  bool duplicate = false;   // the import log holds this hash
  uint64_t households = 0;
  uint64_t people = 0;
  uint64_t funds = 0;
  uint64_t contributions = 0;  // skipped ones included
  uint64_t pledges = 0;
  std::vector<std::string> unsupported_fields;
  int64_t expected_contribution_total_cents = 0;  // integer amounts of any sign
  // Gifts the import will not write: an amount that is not an integer of at
  // least 1, or a batch date that is no day of the calendar (lib/dates.h);
  // the second are counted again in skipped_for_date.
  uint64_t skipped_contributions = 0;
  uint64_t skipped_for_date = 0;
  // Each row that will be skipped or changed, and why, as a sentence: gifts
  // and pledges skipped, gifts of an undated batch dated the import's day,
  // people without a name written as "Unnamed (online id ID)". The first 200,
  // then one sentence counting the rest.
  std::vector<std::string> notes;
};

struct OnlineImportResult {
  uint64_t imported_households = 0;
  uint64_t imported_people = 0;
  uint64_t imported_contributions = 0;  // written; skipped ones not counted
  uint64_t imported_pledges = 0;
  int64_t actual_contribution_total_cents = 0;  // all POSTED contributions after the import
  int64_t expected_contribution_total_cents = 0;
  bool totals_match = false;
  std::vector<std::string> unsupported_fields;
  // This import's own gifts: the sum of those written, and how many were
  // skipped (as the preview counts them).
  int64_t imported_contribution_total_cents = 0;
  uint64_t skipped_contributions = 0;
  uint64_t skipped_for_date = 0;
};

std::string to_json(const OnlineImportPreview& p);
std::string to_json(const OnlineImportResult& r);

// Reads `text` and reports what it holds. Writes nothing.
std::expected<OnlineImportPreview, std::string> preview_online_import(db::Db& db, std::string_view text);

// Previews, refuses an export already in the log unless `replace`, then in one
// transaction: with `replace` empties contribution_audit, contributions,
// pledges, members and households; writes the document's rows (existing ids
// are updated in place, funds already present are left alone); adds the log
// entry. Any failure rolls everything back. `clock` gives the import
// timestamp, read once.
// `progress`, when given, counts the rows written and can stop the import
// (message kCancelled), which then rolls back. `before_write`, when given,
// runs once the export has passed its checks and just before the ledger is
// touched (the safety copy); its failure ends the import with its message.
std::expected<OnlineImportResult, std::string> import_online_backup(
    db::Db& db, std::string_view text, bool replace, const std::function<Instant()>& clock = system_now,
    Progress* progress = nullptr,
    const std::function<std::expected<void, std::string>()>& before_write = nullptr);

}  // namespace online_import
