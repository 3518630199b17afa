// Export and restore of the whole ledger as a plain backup document
// (backup/backup_document.h).
//
// Export reads the six ledger tables and writes the indented document with
// the checksum of its data. Restore checks, in this order, the reading rules,
// the format tag, the version and the checksum, then writes every row in one
// transaction: merging (rows overwrite the stored row with the same id or are
// added; nothing else changes) or replacing (the five ledger tables are
// emptied first, children before parents). Funds are only ever added: a
// document fund whose id exists keeps the stored name and order. The church
// profile is never touched. The records of the carried section follow the
// six tables in the same transaction (backup/carried_tables.h); a document
// without it leaves them as they are. Every restore ends with the registry's
// after_restore statements (a posted batch's mark goes once its gifts are
// gone). On any failure the database is left exactly as it was.
//
// A merge overwrites stored rows in place (an upsert), never by deleting and
// inserting: a delete would set household_id of stored members, and pledge_id
// of stored contributions, to NULL through their ON DELETE SET NULL. Export
// streams the tables into the document; restore streams the document into the
// tables (a replacing restore builds the tables' named indexes once at the
// end, inside the same transaction), so neither holds the rows whole.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup_document.h"
#include "db/sqlite.h"

namespace backup {

// The rows of one table, in export order (households by name, funds by
// sort_order, the others in the database's own order).
db::Result<std::vector<HouseholdRow>> query_households(db::Db& db);
db::Result<std::vector<MemberRow>> query_members(db::Db& db);
db::Result<std::vector<FundRow>> query_funds(db::Db& db);
db::Result<std::vector<PledgeRow>> query_pledges(db::Db& db);
db::Result<std::vector<ContributionRow>> query_contributions(db::Db& db);
db::Result<std::vector<AuditRow>> query_audit(db::Db& db);

// Where an export's text goes as it is written: the writer appends to `text`
// and hands it to `put` in pieces of about a megabyte (and at the end), so
// the document is never held whole. `written` counts the bytes handed over.
// An error from `put` stops the export with that message.
struct DocumentSink {
  std::function<std::expected<void, std::string>(std::string_view)> put;
  std::string text;
  uint64_t written = 0;

  static constexpr size_t kPiece = size_t{1} << 20;
  std::expected<void, std::string> flush();
  std::expected<void, std::string> flush_if_full() {
    if (text.size() >= kPiece) return flush();
    return {};
  }
};

// The rows of the six ledger tables together (the total of an export's progress).
std::expected<uint64_t, std::string> count_ledger_rows(db::Db& db);

// The checksum of the ledger's data section (backup_document.h), computed
// from the tables without writing the document.
std::expected<std::string, std::string> compute_data_checksum(db::Db& db, Progress* progress = nullptr);

struct StreamedDocument {
  uint64_t checksum_at = 0;  // offset of the checksum's 64 digits in the text
  std::string checksum;
  uint64_t bytes = 0;
};

// Writes the document of the whole ledger with the header `head` into
// `sink`. With `checksum_known`, head.checksum_sha256 is written as it
// stands; otherwise 64 zeros stand in its place and the checksum computed on
// the way is returned, for the caller to put at checksum_at. `progress`
// counts rows and can stop the export (the message is then kCancelled).
std::expected<StreamedDocument, std::string> stream_export(db::Db& db, const DesktopBackup& head,
                                                           bool checksum_known, DocumentSink& sink,
                                                           Progress* progress = nullptr);

// The document text of the whole ledger, stamped with the current time.
// Errors are the database's text; no partial document is returned.
std::expected<std::string, std::string> export_backup(db::Db& db, std::string_view church_name);

// Restores a document text. Messages: for a sealed backup, that it is one
// (backup_verify.h); the JSON reader's (with line and column), "Unsupported
// backup format.", "Unsupported backup version.",
// "Backup checksum mismatch — file may be corrupted.", or the database's text.
// `before_write` as for import_parsed_backup.
std::expected<void, std::string> import_backup(
    db::Db& db, std::string_view backup_json, bool replace,
    const std::function<std::expected<void, std::string>()>& before_write = nullptr);

// The same for a document that has already been parsed from its text.
// `before_write`, when given, runs after the checks and before the ledger is
// touched; its failure ends the restore with its message. `progress`, when
// given, follows the writing (rows) and the indexing (indexes) and can stop
// the restore, which then rolls back with the message kCancelled.
std::expected<void, std::string> import_parsed_backup(
    db::Db& db, const ParsedBackup& doc, bool replace,
    const std::function<std::expected<void, std::string>()>& before_write = nullptr,
    Progress* progress = nullptr);

// The church name an export carries: the profile's name, "Church" when there
// is no profile, or the database's error text.
std::expected<std::string, std::string> church_name_for_export(db::Db& db);

}  // namespace backup
