// For tests: a PDF read back with poppler's pdfinfo and pdftotext
// (Debian's poppler-utils, installed by ./dev).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "lib/test_util.h"

namespace pdftest {

// The number of pages, or -1 when pdfinfo cannot read the file.
inline int pages(const std::filesystem::path& pdf) {
  auto info = testutil::run_tool("pdfinfo", {pdf.string()});
  EXPECT_EQ(info.status, 0) << info.err;
  std::smatch m;
  if (!std::regex_search(info.out, m, std::regex(R"(Pages:\s+(\d+))"))) return -1;
  return std::stoi(m[1]);
}

// The text of page `n` (1-based; 0 for every page), laid out as on paper.
inline std::string text(const std::filesystem::path& pdf, int n = 0) {
  std::vector<std::string> args = {"-layout"};
  if (n > 0) args.insert(args.end(), {"-f", std::to_string(n), "-l", std::to_string(n)});
  args.insert(args.end(), {pdf.string(), "-"});
  auto run = testutil::run_tool("pdftotext", args);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

}  // namespace pdftest
