// CSV for the accountant: RFC 4180 text in UTF-8.
//
// Layout: one record per line, each line ended by CRLF; fields separated by a
// comma. A field is quoted ("...") when it holds a comma, a double quote, a CR
// or an LF, or when it is a text cell that could be taken for a formula; a
// double quote inside a quoted field is doubled. The first record is the
// header row.
//
// Formula safety: a text cell that begins with '=', '+', '-', '@', a tab or a
// carriage return is written quoted with a single quote (') in front, so a
// spreadsheet shows it as text and never runs it. Amounts are numbers this
// program writes (cents as a plain decimal, "1234.50", "-0.05") and are never
// prefixed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reports::csv {

// Cents as a plain decimal with two places: 123450 -> "1234.50", -5 -> "-0.05".
std::string amount(int64_t cents);

// One field as it goes between the commas.
std::string text_field(std::string_view text);
// An amount field: never quoted, never prefixed.
std::string amount_field(int64_t cents);

// Builds the whole document row by row.
struct Writer {
  std::string out;

  // A row of text cells (the header row, for instance).
  void row(const std::vector<std::string>& cells);
  // Adds one text cell / one amount cell to the current row; end_row() ends it.
  void text(std::string_view cell);
  void money(int64_t cents);
  void end_row();

 private:
  bool at_row_start_ = true;
  void separator();
};

}  // namespace reports::csv
