/*
 * Turns one year's gifts into a PDF in two passes over the data: a count, which gives the total
 * for the progress and the footers, then a walk that draws each statement as it is read. Bytes
 * flow from the page writer through a sink into the replacing file. The year check, the heading
 * query and the count come before the file is opened, so those refusals never touch the disk.
 * After that, only the commit puts the new file in place.
 */
#include "statement_pdf/year_end_pdf.h"

#include <algorithm>

#include "lib/replacing_file.h"
#include "reports/statements.h"
#include "statement_pdf/statement_pages.h"

namespace statement_pdf {

std::expected<Written, std::string> write_year_end_pdf(db::Db& conn, const std::filesystem::path& path,
                                                       int32_t year, bool by_household, Progress* progress) {
  if (year < kFirstYear || year > kLastYear)
    return std::unexpected("Enter a year from " + std::to_string(kFirstYear) + " to " +
                           std::to_string(kLastYear) + ".");
  if (progress) progress->start(Phase::Reading, Unit::Statements, 0);
  auto head = reports::year_end_head(conn, year, by_household);
  if (!head) return std::unexpected(head.error());
  auto count = reports::count_year_end_statements(conn, *head);
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return std::unexpected("No donor has posted gifts in " + std::to_string(year) + ".");
  if (progress && progress->cancelled()) return std::unexpected(std::string(kCancelled));

  // Declared before `pages`, so on an early return the page writer is destroyed first, while the
  // file its sink refers to still exists.
  ReplacingFile file;
  if (auto r = file.open(path); !r) return std::unexpected(r.error());
  std::string title = "Contribution statements " + std::to_string(year);
  if (!head->church_name.empty()) title += " \xE2\x80\x94 " + head->church_name;
  auto pages = open_statements([&file](std::string_view bytes) { return file.write(bytes); }, title);
  if (!pages) return std::unexpected(pages.error());

  if (progress) progress->start(Phase::Writing, Unit::Statements, static_cast<uint64_t>(*count));
  Written written;
  std::string failure;
  bool cancelled = false;
  // The callback can only answer whether to go on, so the reason for a stop is kept in `cancelled`
  // or `failure` and turned into a message after the walk.
  auto r = reports::each_year_end_statement(conn, *head, [&](const reports::YearEndStatement& s) {
    if (progress && progress->cancelled()) {
      cancelled = true;
      return false;
    }
    // A donor's first gift recorded while the run was counted makes one statement more.
    auto n = (*pages)->add(*head, s, written.statements, std::max(*count, written.statements + 1));
    if (!n) {
      failure = n.error();
      return false;
    }
    ++written.statements;
    if (progress) progress->advance();
    return true;
  });
  if (!r) return std::unexpected(r.error());
  if (cancelled) return std::unexpected(std::string(kCancelled));
  if (!failure.empty()) return std::unexpected(failure);
  if (auto f = (*pages)->finish(); !f) return std::unexpected(f.error());
  written.pages = (*pages)->pages();
  // Lets go of the page writer, and with it the sink into `file`, before the commit; its page
  // count had to be read first.
  pages->reset();
  if (auto c = file.commit(); !c) return std::unexpected(c.error());
  written.bytes = file.size();
  return written;
}

}  // namespace statement_pdf
