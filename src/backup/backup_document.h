// The plain backup document: one JSON text holding the whole ledger of one
// church under a checksummed header. Other installations read what this one
// writes, so every key, order and encoding here is part of the file format.
//
// Layout (keys in this order, every key always written, absent values as null):
//   { "format": "shepherdfolio-desktop-backup", "version": 1,
//     "exported_at": RFC 3339 text, "church_name": text,
//     "checksum_sha256": 64 lower-case hex digits,
//     "data": { "households": [HouseholdRow...], "members": [MemberRow...],
//               "funds": [FundRow...], "pledges": [PledgeRow...],
//               "contributions": [ContributionRow...],
//               "contribution_audit": [AuditRow...] },
//     "carried": { "version": 1,
//                  "tables": { KEY: [row...], ... },
//                  "checksum_sha256": 64 lower-case hex digits } }
// Row keys are the table columns (fields of the row types below, in order;
// backup/ledger_tables.h describes each table).
// Export writes the indented form of lib/json_writer.h (two spaces, no
// trailing newline).
//
// The checksum covers the typed data, not the file's bytes: the data section
// written compactly (keys in the fixed orders, the escaping of
// lib/json_writer.h), hashed with SHA-256. An empty data section is
//   {"households":[],"members":[],"funds":[],"pledges":[],"contributions":[],"contribution_audit":[]}
// with checksum 1a27d575e5f30b42310452c7c7f920c0b8c04eb58803e3cb3050f5ec07542c59.
//
// The carried section holds every other record of the ledger that travels
// with it (the statement settings, the ledger's settings but those of one
// machine, the import log, the posted batches, and what later versions add),
// so that the six tables above, their keys, orders and checksum stay exactly
// those of version 1: a reader that knows only version 1 ignores the key
// "carried" and still restores and verifies the six tables.
//   "version"          the section's layout, 1. A reader refuses a later one.
//   "tables"           one key per entry of backup/carried_tables.h (written
//                      in its order, every entry, an empty one as []); each
//                      row an object of the entry's columns in their order,
//                      written and read like the rows of `data`. A reader
//                      refuses a key, or a row key, it does not know (written
//                      by a later version), and leaves the records of an
//                      entry that the section lacks (written by an earlier
//                      one) as they are.
//   "checksum_sha256"  SHA-256 of the compact text
//                        {"tables":{KEY:[ROW,...],...},"version":V,"data_checksum_sha256":"HEX"}
//                      with the tables of the section in the registry's order
//                      (those present only), rows as in the data's checksum,
//                      V the section's version and HEX the document's own
//                      "checksum_sha256", so that a section cannot be moved
//                      to another document. For an empty registry the tables
//                      are {}.
// Keys of the section that are not listed are ignored, as everywhere.
//
// Reading follows backup/json_fields.h: required keys, nullable row keys may
// be left out, unknown keys ignored, repeated keys and wrong types refused.
// The text is read as a stream (backup/json_stream.h), never turned into a
// tree, so a restore needs little more memory than the text itself.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/json_stream.h"
#include "lib/progress.h"

namespace backup {

constexpr std::string_view kFormat = "shepherdfolio-desktop-backup";
constexpr uint32_t kVersion = 1;
constexpr std::string_view kCarriedKey = "carried";
constexpr uint32_t kCarriedVersion = 1;

struct HouseholdRow {
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;

  bool operator==(const HouseholdRow&) const = default;
};

struct MemberRow {
  std::string id;
  std::optional<std::string> household_id;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  bool active = true;
  std::string created_at;
  std::string updated_at;

  bool operator==(const MemberRow&) const = default;
};

struct FundRow {
  std::string id;
  std::string name;
  int64_t sort_order = 0;

  bool operator==(const FundRow&) const = default;
};

struct PledgeRow {
  std::string id;
  std::string member_id;
  std::string fund_id;
  std::string label;
  int64_t target_cents = 0;
  std::string start_date;
  std::optional<std::string> end_date;
  std::string created_at;
  std::string updated_at;

  bool operator==(const PledgeRow&) const = default;
};

struct ContributionRow {
  std::string id;
  std::string member_id;
  std::string fund_id;
  std::optional<std::string> pledge_id;
  int64_t amount_cents = 0;
  std::string gift_date;
  std::string method;
  std::optional<std::string> memo;
  std::string status;
  std::optional<std::string> voided_at;
  std::optional<std::string> void_reason;
  std::string created_at;
  std::string updated_at;

  bool operator==(const ContributionRow&) const = default;
};

struct AuditRow {
  std::string id;
  std::string contribution_id;
  std::string action;
  std::string actor;
  std::string detail_json;  // the stored detail text, carried as one string
  std::string created_at;

  bool operator==(const AuditRow&) const = default;
};

struct BackupData {
  std::vector<HouseholdRow> households;
  std::vector<MemberRow> members;
  std::vector<FundRow> funds;
  std::vector<PledgeRow> pledges;
  std::vector<ContributionRow> contributions;
  std::vector<AuditRow> contribution_audit;
};

// One value of a carried row, as its column's type (backup/carried_tables.h)
// says: `null` for a null, `integer` for an integer or a boolean (1 or 0),
// `text` for a text.
struct CarriedValue {
  bool null = false;
  int64_t integer = 0;
  std::string text;

  bool operator==(const CarriedValue&) const = default;
};
using CarriedRow = std::vector<CarriedValue>;

struct CarriedRows {
  std::string key;  // the entry's key
  std::vector<CarriedRow> rows;

  bool operator==(const CarriedRows&) const = default;
};

struct CarriedSection {
  uint32_t version = kCarriedVersion;
  std::vector<CarriedRows> tables;  // in the registry's order
  std::string checksum_sha256;
};

struct DesktopBackup {
  std::string format;
  uint32_t version = 0;
  std::string exported_at;
  std::string church_name;
  std::string checksum_sha256;
  BackupData data;
  std::optional<CarriedSection> carried;  // absent in documents of earlier versions
};

// The six tables of BackupData, in their fixed order.
enum Table { kHouseholds, kMembers, kFunds, kPledges, kContributions, kAudit, kTableCount };
extern const std::string_view kTableKeys[kTableCount];

// Writes the data section row by row in its two fixed forms at once: the
// indented form as it stands inside the document, and the compact form that
// the checksum covers. Either output may be left out (null). Each value is
// escaped once (the escaping of lib/json_writer.h) and the same bytes go to
// both forms. Call begin, then for each table in its fixed order
// begin_table, row..., end_table, then end.
struct DataWriter {
  DataWriter(std::string* pretty, std::string* compact) : pretty(pretty), compact(compact) {}

  std::string* pretty;
  std::string* compact;

  void begin();
  void begin_table(Table t);
  void row(const HouseholdRow& r);
  void row(const MemberRow& r);
  void row(const FundRow& r);
  void row(const PledgeRow& r);
  void row(const ContributionRow& r);
  void row(const AuditRow& r);
  void end_table();
  void end();

 private:
  Table table_ = kHouseholds;
  int column_ = 0;
  bool first_table_ = true;
  bool first_row_ = true;
  template <class Row>
  void columns(const Row& r);  // a whole row, driven by its table's descriptor
  void begin_row();
  void end_row();
  void key();
  void text(std::string_view v);
  void opt_text(const std::optional<std::string>& v);
  void integer(int64_t v);
  void boolean(bool v);
  void literal(std::string_view v);
};

// Nesting depths in the document: the root object, the data object, the
// table arrays, the rows.
constexpr int kRootDepth = 0, kDataDepth = 1, kTableDepth = 2, kRowDepth = 3;
// And in the carried section (at the data's depth): its tables object, their
// arrays, their rows.
constexpr int kCarriedTablesDepth = 2, kCarriedArrayDepth = 3, kCarriedRowDepth = 4;

// One row (a JSON object at `depth`) at the stream's position, under the
// reading rules. On failure the row is partly filled and the stream's error
// says why.
bool read_row(JsonStream& js, int depth, HouseholdRow& r);
bool read_row(JsonStream& js, int depth, MemberRow& r);
bool read_row(JsonStream& js, int depth, FundRow& r);
bool read_row(JsonStream& js, int depth, PledgeRow& r);
bool read_row(JsonStream& js, int depth, ContributionRow& r);
bool read_row(JsonStream& js, int depth, AuditRow& r);

// SHA-256 fed with compact text as it is written into `buffer` (by a
// DataWriter), so that the compact form is never held whole.
struct DataHasher {
  DataHasher();
  ~DataHasher();
  DataHasher(const DataHasher&) = delete;
  DataHasher& operator=(const DataHasher&) = delete;

  std::string buffer;  // compact text not yet hashed
  // Hashes the buffer once it has grown large.
  void update_if_full() {
    if (buffer.size() >= kFlushAt) update();
  }
  // The 64 lower-case hex digits of everything written; call once, at the end.
  std::string finish();

 private:
  static constexpr size_t kFlushAt = 1 << 16;
  void update();
  void* ctx;  // EVP_MD_CTX
};

// The checksum of a data section, as 64 lower-case hexadecimal digits.
std::string checksum_for_data(const BackupData& data);

// The checksum of a carried section of a document whose own checksum is
// `data_checksum`, as 64 lower-case hexadecimal digits. Tables whose key the
// registry does not know are left out.
std::string checksum_for_carried(const CarriedSection& section, std::string_view data_checksum);

// Writes the carried section in its two forms at once, like DataWriter: the
// indented form after the data section (from the comma before its key to its
// closing brace) and the compact form its checksum covers. Call begin, then
// for each entry in the registry's order begin_table, row..., end_table,
// then end_tables, then finish with the checksum.
struct CarriedWriter {
  CarriedWriter(std::string* pretty, std::string* compact) : pretty(pretty), compact(compact) {}

  std::string* pretty;
  std::string* compact;

  void begin(uint32_t version);    // the version goes to the indented form
  void begin_table(size_t entry);  // its index in carried_tables()
  void row(const CarriedRow& r);
  void end_table();
  // The compact form's end holds the version and the document's checksum.
  void end_tables(uint32_t version, std::string_view data_checksum);
  void finish(std::string_view checksum);  // the indented form's checksum and closing brace

 private:
  size_t entry_ = 0;
  bool first_table_ = true;
  bool first_row_ = true;
};

// The indented document text, keys in order.
std::string write_backup(const DesktopBackup& doc);

// The indented text of the header up to the data section (the header's keys
// in order, then "data": ), appended to `out`; `doc.data` is not looked at.
void write_header(std::string& out, const DesktopBackup& doc);

// What the reading of a carried section found.
struct ParsedCarried {
  static constexpr size_t kAbsent = ~size_t{0};

  bool present = false;  // the document has the section
  uint32_t version = 0;
  std::string checksum_sha256;  // as written
  std::string computed;         // the checksum of the section as read
  // The first entry or row key of a later version that the section holds
  // ("deposits", "statement_settings.footer"); empty when none.
  std::string later;
  std::vector<size_t> offsets;  // per registry entry: its array's offset, or kAbsent
  std::vector<uint64_t> rows;   // per registry entry: its rows
};

// A document checked against every reading rule, its rows left in its text
// (read them with TableRows and CarriedTableRows). Used by the restore, which walks the rows table
// by table instead of holding them all. `data_checksum` is checksum_for_data
// of the rows, computed while they were checked.
struct ParsedBackup {
  std::string_view text;
  std::string format;
  uint32_t version = 0;
  std::string exported_at;
  std::string church_name;
  std::string checksum_sha256;
  size_t tables[kTableCount] = {};  // offset of each table's opening bracket
  uint64_t rows[kTableCount] = {};  // the number of rows of each table
  std::string data_checksum;
  ParsedCarried carried;
};

// The rows of a document a restore wrote: per table of `data` (in its order)
// and per entry of the carried registry (0 where the section lacks it).
struct RestoredRows {
  uint64_t rows[kTableCount] = {};
  std::vector<uint64_t> carried;
};

// The rows of a parsed document.
RestoredRows rows_of(const ParsedBackup& doc);

// The checks of a parsed document, in this order: "Unsupported backup
// format.", "Unsupported backup version.", "Backup checksum mismatch — file
// may be corrupted." (the data), then those of its carried section: a later
// section version or a record kind this version does not know ("This backup
// was written by a later version of ShepherdFolio ..."), a section version
// below 1 ("Unsupported backup version."), the section's checksum (the same
// mismatch message).
std::expected<void, std::string> check_parsed_backup(const ParsedBackup& doc);

// The row rules of a check (backup/backup_verify.h), told every row as the
// document is read, and the end of each table of `data`.
struct RowChecks;
void check_row(RowChecks& c, const HouseholdRow& r);
void check_row(RowChecks& c, const MemberRow& r);
void check_row(RowChecks& c, const FundRow& r);
void check_row(RowChecks& c, const PledgeRow& r);
void check_row(RowChecks& c, const ContributionRow& r);
void check_row(RowChecks& c, const AuditRow& r);
void check_carried_row(RowChecks& c, size_t entry, const CarriedRow& r);
void table_read(RowChecks& c, Table t);

// Parses `text` (which must outlive the result). The message is the JSON
// reader's, or the first broken reading rule, with its line and column.
// `progress`, when given, follows the checking (phase checking, bytes of the
// text) and can stop it (the message is then kCancelled). `checks`, when
// given, is told every row.
std::expected<ParsedBackup, std::string> parse_backup(std::string_view text, Progress* progress = nullptr,
                                                      RowChecks* checks = nullptr);

// The rows of one table of a parsed document, in document order.
struct TableRows {
  TableRows(const ParsedBackup& doc, Table t) : js(doc.text, doc.tables[t]) { js.enter_array(kTableDepth); }

  // Reads the next row into `r`; false after the last one, or with the
  // stream's error set (which cannot happen for a parsed document).
  template <class Row>
  bool next(Row& r) {
    if (!js.next_element(first)) return false;
    first = false;
    return read_row(js, kRowDepth, r);
  }

  JsonStream js;
  bool first = true;
};

// The rows of one carried entry of a parsed document (which must hold it).
struct CarriedTableRows {
  CarriedTableRows(const ParsedBackup& doc, size_t entry);

  // Reads the next row into `r`; false after the last one.
  bool next(CarriedRow& r);

  JsonStream js;
  size_t entry;
  bool first = true;
};

// The whole document as typed records.
std::expected<DesktopBackup, std::string> read_backup(std::string_view text);

}  // namespace backup
