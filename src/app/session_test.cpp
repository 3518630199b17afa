/*
 * Tests set-up, unlock, lock and expiry of the session on a new ledger for each test. Most steps
 * go through the command dispatch as JSON, so argument names and exact messages are checked too,
 * while require_write is called directly to see the actor a change would be recorded under. Stored
 * rows and the session's fields are read behind the commands' backs to show what a refusal or a
 * timeout leaves in place. Set-up has to come before an unlock can succeed, and the expiry test
 * replaces the ledger's clock instead of waiting.
 */
#include "app/session.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/test_util.h"

using testutil::err;
using testutil::ok;

namespace {

// A ledger whose session is still locked, as every start leaves it.
struct Ledger : testutil::Ledger {
  Ledger() : testutil::Ledger(false) {}
};

const char* kConfigured =
    "Church profile already configured. Quit and reopen the app, or use Unlock if you see the main screen.";

}  // namespace

TEST(Session, BootstrapOfANewLedger) {
  Ledger l;
  // The whole reply is compared, so the order of the keys is fixed along with their values, and a
  // church not yet set up gives null and not an empty name.
  EXPECT_EQ(ok(l.s(), "get_bootstrap_state"),
            R"({"church_configured":false,"church_name":null,"session_unlocked":false,"db_path":")" +
                (l.dir.path / "church.sqlite").string() + "\",\"private_while_locked\":false}");
}

TEST(Session, SetupStoresTrimmedNameAndPhcHashAndOpensTheSession) {
  Ledger l;
  // Only the ends are trimmed: the two spaces inside the name survive. The \n sits in a raw
  // string, so it is a JSON escape and reaches the command as a real newline.
  EXPECT_EQ(ok(l.s(), "setup_church", R"({"name":"  Grace  Chapel \n","adminPin":"123456"})"), "null");
  EXPECT_EQ(testutil::query_text(l.s(), "SELECT name FROM church_profile"), "Grace  Chapel");
  std::string hash = testutil::query_text(l.s(), "SELECT admin_pin_hash FROM church_profile");
  // The length follows from the format: 31 characters of prefix up to the salt, 22 for a 16-byte
  // salt in unpadded base64, one "$", and 43 for a 32-byte hash, 97 together.
  EXPECT_EQ(hash.size(), 97u);
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_EQ(hash.find("123456"), std::string::npos);
  std::string b = ok(l.s(), "get_bootstrap_state");
  EXPECT_TRUE(
      b.starts_with(R"({"church_configured":true,"church_name":"Grace  Chapel","session_unlocked":true,)"))
      << b;
  // Changes are allowed right away, with an empty actor.
  EXPECT_EQ(commands::require_write(l.s()).value(), "");
}

TEST(Session, SetupRefusals) {
  struct Case {
    const char* args;
    const char* error;
  };
  // The second case breaks both rules and gets the name's message, so the name is checked first.
  // "éà" is two characters but four bytes, still under six.
  const Case cases[] = {
      {R"({"name":"   ","adminPin":"123456"})", "Enter a church name."},
      {R"({"name":"","adminPin":"1"})", "Enter a church name."},
      {R"({"name":"Grace","adminPin":"12345"})", "PIN must be at least 6 characters."},
      {R"({"name":"Grace","adminPin":"éà"})", "PIN must be at least 6 characters."},
      {R"({"name":"Grace"})",
       "invalid args `adminPin` for command `setup_church`: command setup_church missing required key "
       "adminPin"},
  };
  Ledger l;
  // One ledger serves all the cases, so the count and the locked session checked afterwards cover
  // every refusal at once.
  for (const Case& c : cases) EXPECT_EQ(err(l.s(), "setup_church", c.args), c.error) << c.args;
  EXPECT_EQ(testutil::query_int(l.s(), "SELECT COUNT(*) FROM church_profile"), 0);
  EXPECT_FALSE(l.s().session.value.unlocked);
  // Three two-byte characters make six bytes: accepted.
  EXPECT_EQ(ok(l.s(), "setup_church", R"({"name":"Grace","adminPin":"éàü"})"), "null");
}

TEST(Session, SecondSetupIsRefusedAndKeepsTheFirstProfile) {
  Ledger l;
  ok(l.s(), "setup_church", R"({"name":"Grace","adminPin":"123456"})");
  std::string hash = testutil::query_text(l.s(), "SELECT admin_pin_hash FROM church_profile");
  EXPECT_EQ(err(l.s(), "setup_church", R"({"name":"Other","adminPin":"654321"})"), kConfigured);
  // The PIN rule is checked before the profile.
  EXPECT_EQ(err(l.s(), "setup_church", R"({"name":"Other","adminPin":"1"})"),
            "PIN must be at least 6 characters.");
  // Name and hash are joined in the query so that one comparison shows neither was replaced.
  EXPECT_EQ(testutil::query_text(l.s(), "SELECT name || admin_pin_hash FROM church_profile"), "Grace" + hash);
}

TEST(Session, SetupReseedsAnEmptyFundsTable) {
  Ledger l;
  ASSERT_TRUE(db::exec(l.s().db.value, "DELETE FROM funds").has_value());
  ok(l.s(), "setup_church", R"({"name":"Grace","adminPin":"123456"})");
  EXPECT_EQ(testutil::query_int(l.s(), "SELECT COUNT(*) FROM funds"), 3);
}

TEST(Session, AFailedHashingWorkerIsReported) {
  Ledger l;
  // Called directly because the command table passes no hasher. The exception is thrown off the
  // calling thread and has to come back as an ordinary error; its own text is not shown to the
  // user.
  auto r = commands::setup_church(l.s(), "Grace", "123456",
                                  [](std::string_view) -> std::expected<std::string, std::string> {
                                    throw std::runtime_error("worker died");
                                  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Could not secure your PIN. Try again.");
  EXPECT_EQ(testutil::query_int(l.s(), "SELECT COUNT(*) FROM church_profile"), 0);
}

TEST(Session, UnlockAndLock) {
  Ledger l;
  EXPECT_EQ(err(l.s(), "unlock_session", R"({"adminPin":"123456"})"), "Configure church profile first.");
  ok(l.s(), "setup_church", R"({"name":"Grace","adminPin":"123456"})");
  // A wrong PIN leaves an open session open and its actor unchanged.
  EXPECT_EQ(err(l.s(), "unlock_session", R"({"adminPin":"654321"})"), "Invalid PIN.");
  EXPECT_EQ(commands::require_write(l.s()).value(), "");
  // The PIN is compared as typed, unlike the church's name: a leading space makes it a different
  // PIN.
  EXPECT_EQ(err(l.s(), "unlock_session", R"({"adminPin":" 123456"})"), "Invalid PIN.");
  EXPECT_EQ(ok(l.s(), "unlock_session", R"({"adminPin":"123456"})"), "null");
  // The actor tells the two ways of opening apart: empty after set-up, "admin" after an unlock.
  EXPECT_EQ(commands::require_write(l.s()).value(), "admin");
  EXPECT_EQ(ok(l.s(), "lock_session"), "null");
  EXPECT_EQ(ok(l.s(), "lock_session"), "null");  // locking twice is fine
  EXPECT_EQ(commands::require_write(l.s()).error(), "Unlock with your admin PIN to make changes.");
  // An explicit lock clears the actor and the end time, which running out of time does not do.
  EXPECT_TRUE(l.s().session.value.actor.empty());
  EXPECT_FALSE(l.s().session.value.unlocked_until.has_value());
  EXPECT_NE(ok(l.s(), "get_bootstrap_state").find("\"session_unlocked\":false"), std::string::npos);
}

TEST(Session, UnreadableStoredHashIsAnInvalidPin) {
  Ledger l;
  // Written straight into the table, since set-up would only store a real hash. The failure to
  // parse it must look the same as a wrong PIN.
  ASSERT_TRUE(
      db::exec(l.s().db.value, "INSERT INTO church_profile VALUES (1, 'G', 'not-a-hash', 'c')").has_value());
  EXPECT_EQ(err(l.s(), "unlock_session", R"({"adminPin":"123456"})"), "Invalid PIN.");
}

TEST(Session, OpenUntilExactlyEightHoursThenClosed) {
  Ledger l;
  using namespace std::chrono;
  Instant nine = sys_days{year{2025} / 6 / 1} + hours{9};
  Instant now = nine;
  // The clock reads `now` by reference, so each later assignment to it moves the session's time.
  l.s().clock = [&now] { return now; };
  ok(l.s(), "setup_church", R"({"name":"Grace","adminPin":"123456"})");
  // The eight hours alone: no lock after idle minutes (admin_test.cpp has those).
  ok(l.s(), "set_security_settings", R"({"idleLockMinutes":0,"privateWhileLocked":false})");
  ok(l.s(), "unlock_session", R"({"adminPin":"123456"})");
  // Opened at 09:00, the session ends at 17:00, and that very instant still counts as open; one
  // nanosecond more does not.
  now = nine + hours{8};
  EXPECT_TRUE(commands::require_write(l.s()).has_value());
  EXPECT_NE(ok(l.s(), "get_bootstrap_state").find("\"session_unlocked\":true"), std::string::npos);
  now += nanoseconds{1};
  EXPECT_EQ(commands::require_write(l.s()).error(), "Unlock with your admin PIN to make changes.");
  EXPECT_NE(ok(l.s(), "get_bootstrap_state").find("\"session_unlocked\":false"), std::string::npos);
  // The stored state is not reset by the timeout.
  EXPECT_TRUE(l.s().session.value.unlocked);
  EXPECT_EQ(l.s().session.value.actor, "admin");
  // A new unlock starts a fresh eight hours.
  ok(l.s(), "unlock_session", R"({"adminPin":"123456"})");
  // The first session ended at 17:00, so being open at about midnight can only come from the
  // second unlock.
  now += hours{7};
  EXPECT_TRUE(commands::require_write(l.s()).has_value());
}

TEST(Session, BrokenLocksAreReported) {
  Ledger l;
  // The guard is destroyed while the exception unwinds, and that marks the lock as broken for
  // everyone who takes it later.
  try {
    auto held = take_session(l.s());
    throw std::runtime_error("abort");
  } catch (...) {
  }
  EXPECT_EQ(err(l.s(), "lock_session"), "Session lock error.");
  EXPECT_EQ(err(l.s(), "get_bootstrap_state"), "Session lock error.");
  EXPECT_EQ(commands::require_write(l.s()).error(), "Session lock error.");
  try {
    auto held = take_db(l.s());
    throw std::runtime_error("abort");
  } catch (...) {
  }
  // Both locks are broken by now. The database's message wins because that lock is taken first.
  EXPECT_EQ(err(l.s(), "get_bootstrap_state"), "Database lock error.");
  EXPECT_EQ(err(l.s(), "unlock_session", R"({"adminPin":"123456"})"), "Database lock error.");
}
