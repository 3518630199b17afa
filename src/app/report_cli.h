// `shepherdfolio report KIND --from DATE --to DATE [--csv] [--out FILE] [--db FILE]`
// `shepherdfolio report year-end --year YEAR [--by-household] --out FILE [--db FILE]`
//
// KIND is gifts, summary, pledges, members or donor-totals. gifts, summary and
// donor-totals need --from and --to (calendar dates YYYY-MM-DD from 1900 to
// 2100, both inclusive);
// pledges and members cover the whole ledger and take no dates. The report is
// written to standard output, or to FILE with --out, as CSV with --csv and as
// a readable table with aligned columns otherwise; a file appears under its
// name only when complete (lib/replacing_file.h). year-end writes the
// year-end statements of YEAR to the PDF file FILE (statement_pdf/year_end_pdf.h:
// the file appears only when complete), counting the statements on standard
// error meanwhile when that is a terminal. YEAR is 1900 to 2100. The ledger
// is --db FILE or the application's own, and must exist (a missing one is
// refused, not made). An option given twice is a wrong command line. Messages
// go to standard error as sentences; the exit status is 0 on success, 1 when
// the ledger or the output cannot be used, 2 for a wrong command line.
#pragma once

namespace report_cli {

// The whole `shepherdfolio report` sub-command; returns the exit status.
int main(int argc, char** argv);

}  // namespace report_cli
