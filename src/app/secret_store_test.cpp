// The keyring through libsecret, against a real Secret Service: run by
// tools/with_keyring.sh, which gives it a D-Bus session and an unlocked GNOME
// keyring of its own.
#include "app/secret_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace secrets {
namespace {

TEST(SecretStore, KeepsFindsAndForgetsAPasswordPerLedger) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through tools/with_keyring.sh";
  SecretStore store = system_secret_store();
  auto none = store.lookup("5f3a9c01");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  ASSERT_TRUE(store.store("5f3a9c01", "correct horse battery"));
  ASSERT_TRUE(store.store("00000000", "another ledger's"));
  auto found = store.lookup("5f3a9c01");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, "correct horse battery");
  // Stored again: replaced, not added.
  ASSERT_TRUE(store.store("5f3a9c01", "a new password"));
  EXPECT_EQ(*store.lookup("5f3a9c01"), "a new password");

  ASSERT_TRUE(store.clear("5f3a9c01"));
  EXPECT_FALSE(*store.lookup("5f3a9c01"));
  EXPECT_TRUE(store.clear("5f3a9c01")) << "clearing what is not there";
  EXPECT_EQ(*store.lookup("00000000"), "another ledger's");
}

// Without a session bus nothing is started or waited for: every call says so
// at once.
TEST(SecretStore, WithoutASessionBusItSaysSoAtOnce) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  SecretStore store = system_secret_store();
  auto t0 = std::chrono::steady_clock::now();
  const std::string no_bus = "no keyring can be reached here (no desktop session bus)";
  EXPECT_EQ(store.lookup("5f3a9c01").error(), no_bus);
  EXPECT_EQ(store.store("5f3a9c01", "correct horse battery").error(), no_bus);
  EXPECT_EQ(store.clear("5f3a9c01").error(), no_bus);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(SecretStore, WipeOverwritesAndEmpties) {
  std::string secret = "correct horse battery";
  const char* bytes = secret.data();
  size_t n = secret.size();
  wipe(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(std::string(bytes, n), std::string(n, '\0'));
}

}  // namespace
}  // namespace secrets
