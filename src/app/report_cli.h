// `shepherdfolio report KIND --from DATE --to DATE [--csv] [--out FILE] [--db FILE]`
// `shepherdfolio report year-end --year YEAR [--by-household] --out FILE [--db FILE]`
//
// KIND is gifts, summary, pledges, members or donor-totals. gifts, summary and
// donor-totals need --from and --to (dates YYYY-MM-DD, both inclusive);
// pledges and members cover the whole ledger and take no dates. The report is
// written to standard output, or to FILE with --out, as CSV with --csv and as
// a readable table with aligned columns otherwise. year-end writes the
// year-end statements of YEAR to the PDF file FILE (statement_pdf/year_end_pdf.h:
// the file appears only when complete), counting the statements on standard
// error meanwhile when that is a terminal. The ledger is --db FILE or
// the application's own, as for `shepherdfolio rpc`. Messages go to standard
// error; the exit status is 0 on success, 1 when the ledger or the output
// cannot be used, 2 for a wrong command line.
#pragma once

namespace report_cli {

// The whole `shepherdfolio report` sub-command; returns the exit status.
int main(int argc, char** argv);

}  // namespace report_cli
