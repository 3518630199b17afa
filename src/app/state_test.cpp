/*
 * Checks AppState's two locks and the session's time limit. The lock tests throw while a lock is
 * held, then try to take it again; the last test passes fixed instants to session_open, so no
 * clock is involved.
 */
#include "app/state.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(State, ALockLeftByAnExceptionIsBrokenForGood) {
  AppState s;
  try {
    auto held = take_db(s);
    ASSERT_TRUE(held.has_value());
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  // Tried twice, because a failed take must not mend the lock.
  for (int i = 0; i < 2; ++i) {
    auto again = take_db(s);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "Database lock error.");
  }
  // The other lock is unaffected.
  EXPECT_TRUE(take_session(s).has_value());
}

TEST(State, SessionLockBreaksTheSameWay) {
  AppState s;
  try {
    auto held = take_session(s);
    // An int rather than a std::exception: the type thrown makes no difference.
    throw 1;
  } catch (int) {
  }
  auto again = take_session(s);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Session lock error.");
}

TEST(State, NormalReleaseKeepsTheLockUsable) {
  AppState s;
  {
    auto held = take_db(s);
    ASSERT_TRUE(held.has_value());
  }
  EXPECT_TRUE(take_db(s).has_value());
}

TEST(State, SessionOpenUntilItsEndInclusive) {
  using namespace std::chrono;
  Instant nine = sys_days{year{2025} / 1 / 1} + hours{9};
  SessionState s;
  EXPECT_FALSE(session_open(s, nine));
  s.unlocked = true;
  s.unlocked_until = nine + hours{8};
  // Unlocked until 17:00: open at 17:00 exactly, closed one nanosecond later.
  EXPECT_TRUE(session_open(s, nine + hours{8}));
  EXPECT_FALSE(session_open(s, nine + hours{8} + nanoseconds{1}));
  s.unlocked_until.reset();
  // No end and the default idle limit of zero: time alone does not close it.
  EXPECT_TRUE(session_open(s, nine + hours{1000}));
}
