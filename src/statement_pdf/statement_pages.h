// Year-end giving statements drawn as PDF pages (cairo's PDF surface, text
// laid out by Pango), one statement after the other, each written out as soon
// as it is drawn, so a run of any length is held one statement at a time.
//
// The pages are US Letter (612 x 792 pt) with margins of 0.75 in. A statement
// starts on a new page and holds, in this order (the same content as the
// window's printed statement):
//   the church's name, and its address from the statement settings (if any);
//   "Contribution statement YEAR";
//   "Donor: NAME" or, grouped by household, "Household: NAME" and
//     "Givers: NAME, NAME" (a blank name shows as "(no name)");
//   "Period: FIRST to LAST";
//   the gifts: Date, Fund, Amount (Date, Giver, Fund, Amount for a household),
//     in date order; the statements hold posted gifts only;
//   "Totals per fund": Fund, Total;
//   "Total for YEAR: $AMOUNT";
//   the acknowledgment sentence and the closing line from the settings (each
//     only when not empty).
// Amounts are written "$1234.56". A statement longer than a page continues on
// the next ones, each continued page headed "NAME (continued)" (the church's
// name, then the donor's) and repeating the header of the table it continues.
// Every page ends with "Statement I of N, page P of Q" (P of Q counting the
// pages of that statement). Text too wide for its table column is cut short
// with an ellipsis; paragraphs wrap.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "reports/statements.h"

namespace statement_pdf {

// Receives the PDF's bytes in order; a failure stops the document with its message.
using Sink = std::function<std::expected<void, std::string>(std::string_view bytes)>;

// A PDF of statements being written. Made by open_statements; add the
// statements in turn, then finish(). Destroyed without finish(), it stops
// writing to the sink at once (the bytes given so far are not a whole PDF).
class StatementPages {
 public:
  ~StatementPages();
  StatementPages(const StatementPages&) = delete;
  StatementPages& operator=(const StatementPages&) = delete;

  // Draws statement number `index` (0-based) of `count` of the run `head`
  // (year, period, church name, settings). Returns its number of pages.
  [[nodiscard]] std::expected<int64_t, std::string> add(const reports::YearEndRun& head,
                                                        const reports::YearEndStatement& statement,
                                                        int64_t index, int64_t count);
  // Ends the document and writes its last bytes.
  [[nodiscard]] std::expected<void, std::string> finish();

  int64_t pages() const;

  struct Inside;

 private:
  explicit StatementPages(std::unique_ptr<Inside> inside);
  std::unique_ptr<Inside> in_;
  friend std::expected<std::unique_ptr<StatementPages>, std::string> open_statements(
      Sink sink, const std::string& title);
};

// A new document titled `title` (its metadata) writing to `sink`.
[[nodiscard]] std::expected<std::unique_ptr<StatementPages>, std::string> open_statements(
    Sink sink, const std::string& title);

// "$1234.56", "$-0.05": the amount as the statements write it.
std::string money_text(int64_t cents);

}  // namespace statement_pdf
