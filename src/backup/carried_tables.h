// The registry of records a backup carries beside the six tables of its
// `data` section: one entry per record kind, which drives the section's
// writer and reader, its checksum, the export's SELECT and the restore's
// statements (the section's layout is in backup/backup_document.h).
//
// Two kinds of entry:
//   Table         a table of its own, every column carried. Restored after
//                 the six tables: a replacing restore empties it (the rows
//                 that travel) and inserts the document's rows; a merging
//                 restore overwrites the stored row with the same key in place
//                 or adds it. A row that collides on another unique column
//                 leaves the stored row as it is.
//   AddedColumns  columns added to one of the six tables after the document's
//                 version 1 (which fixes their columns for ever). Carried as
//                 {"id", added columns...} rows, only for parent rows whose
//                 added columns are not all at their defaults. Restored onto
//                 the parent rows once the six tables are written: a parent
//                 row written from the document gets the document's values,
//                 or the columns' defaults when the document has no row for
//                 it.
// A document without the section (every backup of earlier versions), or a
// section without an entry's key (written before the entry existed), leaves
// that entry's records as they are.
//
// A new record kind is one entry in carried_tables.cpp. A new column of a
// carried table, or of one of the six, is one more column of its entry (the
// schema's DEFAULT of an added column must be its `default_sql`; the schema
// test checks it). Readers refuse a section holding an entry or a column they
// do not know, as written by a later version: they could neither restore nor
// verify it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup_document.h"
#include "db/sqlite.h"

namespace backup {

enum class CarriedType {
  Text,        // string                 TEXT NOT NULL
  OptText,     // string or null         TEXT
  Integer,     // integer (i64)          INTEGER NOT NULL
  OptInteger,  // integer or null        INTEGER
  Boolean,     // true or false          INTEGER 1 or 0
};

struct CarriedColumn {
  std::string_view name;
  CarriedType type;
  // AddedColumns: the column's value where the document gives none, as SQL
  // (the schema's DEFAULT).
  std::string_view default_sql = {};
};

enum class CarriedKind { Table, AddedColumns };

// A rule a row must keep beyond its columns' types: nullopt, or what is
// wrong, as the end of a sentence that begins with the row's name
// ("must be 1, not 2").
using CarriedRule = std::optional<std::string> (*)(const CarriedRow&);

struct CarriedTable {
  std::string_view key;  // its key in the section
  CarriedKind kind;
  std::string_view table;   // Table: the SQL table; AddedColumns: the parent, one of the six
  std::string_view record;  // a row's name in messages: "Ledger setting", "Gift"
  // Table: every column, the primary key first. AddedColumns: the added
  // columns only ("id", the parent's key, goes before them).
  std::vector<CarriedColumn> columns;
  std::string_view travels = {};              // Table: SQL condition on the rows that travel (empty: all)
  std::string_view order_by = {};             // the export's row order (empty: the stored order)
  std::vector<std::string_view> unique = {};  // Table: columns unique beside the key
  CarriedRule rule = nullptr;
  // SQL run after every restore (with the section or without it) and every
  // replacing import, to drop what the restored records no longer support.
  std::string_view after_restore = {};

  // Derived from the above by carried().
  std::vector<CarriedColumn> all;      // the columns as carried ("id" first for AddedColumns)
  std::vector<std::string_view> keys;  // their names
  uint32_t required = 0;               // a bit per column that is not nullable
  std::string select_sql;              // the rows that travel, every carried column
  std::string delete_sql;              // Table: the rows a replacing restore removes
  std::string upsert_sql;              // Table: insert, or overwrite the row with the same key
  std::string update_sql;              // AddedColumns: the added columns of one parent row (?1 its id)
  std::string reset_sql;               // AddedColumns: ", col = default..." for the parent's upsert
};

// Fills in the derived members of an entry.
CarriedTable carried(CarriedTable t);

// The registry in force (the program's own; tests may put another in place
// with ScopedCarriedTables).
std::span<const CarriedTable> carried_tables();

// For tests: `tables` stands in for the registry while this lives.
struct ScopedCarriedTables {
  explicit ScopedCarriedTables(std::span<const CarriedTable> tables);
  ~ScopedCarriedTables();
  ScopedCarriedTables(const ScopedCarriedTables&) = delete;
  ScopedCarriedTables& operator=(const ScopedCarriedTables&) = delete;

 private:
  std::span<const CarriedTable> previous_;
};

// The program's own entries (what carried_tables() gives without a test's
// replacement).
std::span<const CarriedTable> program_carried_tables();

// Runs the after_restore statement of every entry: after each restore (with
// a carried section or without one) and each replacing import, inside its
// transaction.
db::Result<> run_after_restore(db::Db& db);

// Binds every carried column of `r` as ?1..?n, without copying.
void bind_carried(db::Stmt& st, const CarriedTable& t, const CarriedRow& r);
// Reads the current row of select_sql into `r` (reused from row to row).
void read_carried(db::Stmt& st, const CarriedTable& t, CarriedRow& r);

}  // namespace backup
