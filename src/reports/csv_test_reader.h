// A strict RFC 4180 reader for the tests, written apart from the writer so
// that the two do not share a mistake.
#pragma once

#include <string>
#include <vector>

namespace csvtest {

// A strict RFC 4180 reader: records end with CRLF, quoted fields may hold
// anything with quotes doubled; a bare quote inside an unquoted field, a lone
// CR or LF outside quotes, or text after a closing quote is an error.
struct Parsed {
  bool ok = true;
  std::vector<std::vector<std::string>> rows;
};

inline Parsed parse_csv(const std::string& s) {
  Parsed p;
  size_t i = 0;
  while (i < s.size()) {
    std::vector<std::string> row;
    for (;;) {
      std::string field;
      if (i < s.size() && s[i] == '"') {
        ++i;
        for (;;) {
          if (i >= s.size()) return {false, {}};
          if (s[i] == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          field += s[i++];
        }
      } else {
        while (i < s.size() && s[i] != ',' && s[i] != '\r' && s[i] != '\n') {
          if (s[i] == '"') return {false, {}};
          field += s[i++];
        }
      }
      row.push_back(field);
      if (i < s.size() && s[i] == ',') {
        ++i;
        continue;
      }
      if (s.compare(i, 2, "\r\n") != 0) return {false, {}};
      i += 2;
      break;
    }
    p.rows.push_back(row);
  }
  return p;
}

}  // namespace csvtest
