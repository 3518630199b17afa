// One descriptor per ledger table of the backup document: each column's
// name (the SQL column and the JSON key alike), the row member that holds it,
// and its type, which says whether it may be null and how it is written in
// JSON and in SQL:
//   Text     string                  TEXT NOT NULL
//   OptText  string or null          TEXT (nullable; a left-out key reads as null)
//   Integer  integer (i64)           INTEGER
//   Boolean  true or false           INTEGER 1 or 0
// The columns stand in their fixed order: the order of the keys in the
// document, of the checksum's compact form, of the SELECT and of the SQL
// parameters (?1 is the first column). The descriptor drives the document's
// writer and reader (backup_document.cpp), the statements, binders and column
// readers here, the export and restore (backup.cpp) and the online import
// where it writes the same tables. A column is named here and nowhere else.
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

enum class ColumnType { Text, OptText, Integer, Boolean };

template <class Row>
struct Column {
  std::string_view name;
  ColumnType type;
  std::string Row::*text = nullptr;                     // Text
  std::optional<std::string> Row::*opt_text = nullptr;  // OptText
  int64_t Row::*integer = nullptr;                      // Integer
  bool Row::*boolean = nullptr;                         // Boolean
};

template <class Row>
struct TableDescriptor {
  Table table;                // its place in the document; its key is the SQL table's name
  std::string_view record;    // the record's name in reading messages ("struct MemberRow")
  std::string_view order_by;  // the export's row order, or empty for the stored order
  bool keep_stored;           // a restored row leaves a stored row with its id as it is
  std::vector<Column<Row>> columns;

  // Derived from the above.
  std::vector<std::string_view> keys;  // the column names in order
  uint32_t required = 0;               // a bit per column that is not nullable
  std::string select_sql;              // every column, in order
  std::string insert_sql;              // INSERT of every column as ?1..?n
  std::string upsert_sql;              // INSERT that overwrites the stored row with its id in place
                                       // (or leaves it, when keep_stored)
  std::string update_sql;              // UPDATE of every column but the first (the id, ?1)
};

template <class Row>
const TableDescriptor<Row>& descriptor();
template <>
const TableDescriptor<HouseholdRow>& descriptor<HouseholdRow>();
template <>
const TableDescriptor<MemberRow>& descriptor<MemberRow>();
template <>
const TableDescriptor<FundRow>& descriptor<FundRow>();
template <>
const TableDescriptor<PledgeRow>& descriptor<PledgeRow>();
template <>
const TableDescriptor<ContributionRow>& descriptor<ContributionRow>();
template <>
const TableDescriptor<AuditRow>& descriptor<AuditRow>();

// The column names of table `t`, in order.
std::span<const std::string_view> table_keys(Table t);

// Binds every column of `r` as ?1..?n, without copying: `r` must outlive the
// statement's execution.
template <class Row>
void bind_columns(db::Stmt& st, const Row& r) {
  int i = 1;
  for (const Column<Row>& c : descriptor<Row>().columns) {
    switch (c.type) {
      case ColumnType::Text: st.bind(i, std::string_view(r.*c.text)); break;
      case ColumnType::OptText: st.bind(i, r.*c.opt_text); break;
      case ColumnType::Integer: st.bind(i, r.*c.integer); break;
      case ColumnType::Boolean: st.bind(i, int64_t{r.*c.boolean ? 1 : 0}); break;
    }
    ++i;
  }
}

// Reads the current row of the descriptor's SELECT into `r` (reused from row
// to row). A failed read is reported by the statement (read_status).
template <class Row>
void read_columns(db::Stmt& st, Row& r) {
  int i = 0;
  for (const Column<Row>& c : descriptor<Row>().columns) {
    switch (c.type) {
      case ColumnType::Text: st.assign_text(r.*c.text, i); break;
      case ColumnType::OptText: st.assign_opt_text(r.*c.opt_text, i); break;
      case ColumnType::Integer: r.*c.integer = st.int64(i); break;
      case ColumnType::Boolean: r.*c.boolean = st.int64(i) != 0; break;
    }
    ++i;
  }
}

}  // namespace backup
