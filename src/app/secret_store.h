// The desktop's secret store (the Secret Service over D-Bus, through
// libsecret), where the password of the automatic backups is kept so that it
// need not be asked at every start. One item per ledger, found by the
// ledger's backup TAG (backup/auto_backup.h):
//   schema "org.shepherdfolio.desktop.AutoBackup", attribute "ledger" = TAG,
//   label "ShepherdFolio Desktop: automatic backup password", default collection.
//
// A desktop without a store is usual (a server, a cron job): without a
// session bus (no DBUS_SESSION_BUS_ADDRESS and no $XDG_RUNTIME_DIR/bus) the
// store is not tried at all, so nothing is launched; a store that does not
// answer within kSecretTimeout is given up. Every call blocks its thread:
// callers keep it off the window's threads. The password is never part of a
// message.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace secrets {

constexpr std::chrono::seconds kSecretTimeout{10};

struct SecretStore {
  // The password kept for `tag`, nullopt when none is; the message when the
  // store cannot be asked.
  std::function<std::expected<std::optional<std::string>, std::string>(const std::string& tag)> lookup;
  std::function<std::expected<void, std::string>(const std::string& tag, std::string_view password)> store;
  // Removing an item that is not there is no error.
  std::function<std::expected<void, std::string>(const std::string& tag)> clear;
};

// The desktop's store through libsecret.
SecretStore system_secret_store();

// Overwrites a password held in memory before it is let go.
void wipe(std::string& secret);

}  // namespace secrets
