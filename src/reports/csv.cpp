/*
 * Turns cells into CSV text appended to one growing string. Cells pass through separator(), which
 * writes a comma unless the row has just begun; end_row() closes the record and resets that flag,
 * so it must follow the last cell of a row.
 */
#include "reports/csv.h"

namespace reports::csv {

std::string amount(int64_t cents) {
  // Work in unsigned so the most negative amount has a magnitude too.
  uint64_t mag = cents < 0 ? uint64_t(0) - uint64_t(cents) : uint64_t(cents);
  std::string s = cents < 0 ? "-" : "";
  s += std::to_string(mag / 100);
  s += '.';
  s += char('0' + mag % 100 / 10);
  s += char('0' + mag % 10);
  return s;
}

std::string text_field(std::string_view text) {
  bool formula = !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                                   text[0] == '\t' || text[0] == '\r');
  bool quote = formula || text.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) return std::string(text);
  std::string s = "\"";
  if (formula) s += '\'';
  for (char ch : text) {
    if (ch == '"') s += '"';
    s += ch;
  }
  s += '"';
  return s;
}

std::string amount_field(int64_t cents) { return amount(cents); }

void Writer::separator() {
  if (!at_row_start_) out += ',';
  at_row_start_ = false;
}

void Writer::text(std::string_view cell) {
  separator();
  out += text_field(cell);
}

void Writer::money(int64_t cents) {
  separator();
  out += amount_field(cents);
}

void Writer::end_row() {
  out += "\r\n";
  at_row_start_ = true;
}

void Writer::row(const std::vector<std::string>& cells) {
  for (const std::string& c : cells) text(c);
  end_row();
}

}  // namespace reports::csv
