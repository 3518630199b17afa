/*
 * Plays timelines of process ends through page_restart_allowed() and compares each answer with the
 * expected one; the times are plain numbers, so no test waits.
 */
#include "shell/page_restarts.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kSecond = 1000 * 1000;

// Each case: the times (in seconds) at which the page's process ended, and
// whether the page is loaded again after each.
struct Case {
  const char* what;
  std::vector<double> ends;
  std::vector<bool> loaded;
};

TEST(PageRestarts, AFewEndsAreRepairedAnEndlessRunIsNot) {
  // In the last case the refusals at 3 and 4 leave no entry. At 60 the load from 0 expires,
  // leaving 1 and 2, so a third fits; at 61.5 the load from 1 has gone too.
  const Case cases[] = {
      {"one end", {10}, {true}},
      {"three quick ends, then a fourth", {0, 1, 2, 3}, {true, true, true, false}},
      {"once refused, refused until a minute has passed",
       {0, 0.5, 1, 2, 30, 59.9},
       {true, true, true, false, false, false}},
      {"loads a minute old no longer count",
       {0, 1, 2, 60, 61, 62, 63},
       {true, true, true, true, true, true, false}},
      {"rare ends are always repaired", {0, 50, 100, 150, 200, 250}, {true, true, true, true, true, true}},
      {"a refusal itself is not counted",
       {0, 1, 2, 3, 4, 60, 61.5},
       {true, true, true, false, false, true, true}},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps loads from carrying over.
    shell::PageRestarts r;
    // Stops here on unequal lists, before loaded[i] could be read past its end.
    ASSERT_EQ(c.ends.size(), c.loaded.size()) << c.what;
    for (size_t i = 0; i < c.ends.size(); ++i)
      EXPECT_EQ(shell::page_restart_allowed(r, static_cast<int64_t>(c.ends[i] * kSecond)), c.loaded[i])
          << c.what << ", end " << i;
  }
}

}  // namespace
