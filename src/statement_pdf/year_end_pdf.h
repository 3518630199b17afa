// The year-end statements of one year (every donor with posted gifts in it,
// or every household, as reports::year_end_statements orders them) written to
// a PDF file, one statement after the other (statement_pages.h describes the
// pages), reading and holding one statement at a time.
//
// The file appears under its name only when complete: it is written beside it
// under a temporary name, flushed and renamed, as backups are
// (lib/replacing_file.h). A failure or a Cancel leaves no file behind and an
// existing file under that name untouched.
//
// Messages:
//   "Enter a year from 1900 to 2100."      (the ledger's years, lib/dates.h)
//   "No donor has posted gifts in YEAR."   nothing to write (no file is made)
//   "Cancelled; nothing was changed."      `progress` was cancelled
//   those of the file (lib/replacing_file.h), of the queries, and of drawing
//   ("Cannot draw the PDF: REASON").
// The caller holds the database lock throughout.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "db/sqlite.h"
#include "lib/dates.h"
#include "lib/progress.h"

namespace statement_pdf {

struct Written {
  int64_t statements = 0;
  int64_t pages = 0;
  uint64_t bytes = 0;
};

// `progress`, when given, counts statements (reading, then writing) and can
// stop the run.
std::expected<Written, std::string> write_year_end_pdf(db::Db& conn, const std::filesystem::path& path,
                                                       int32_t year, bool by_household,
                                                       Progress* progress = nullptr);

}  // namespace statement_pdf
