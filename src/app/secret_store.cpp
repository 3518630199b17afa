/*
 * Keeps, finds and removes a password in the desktop keyring through libsecret's blocking calls.
 * The three functions of system_secret_store take the same path: look for a session bus, take the
 * process-wide lock, start a Deadline, make the call and turn a GError into a message with
 * failure. The lock comes before the Deadline, so waiting for another call does not use up the
 * time allowed.
 */
#include "app/secret_store.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace secrets {

namespace {

// The schema's name and attribute take part in finding an item, so changing either would leave
// passwords already stored out of reach. The null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.shepherdfolio.desktop.AutoBackup",
      SECRET_SCHEMA_NONE,
      {{"ledger", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &kSchema;
}

constexpr const char* kLabel = "ShepherdFolio Desktop: automatic backup password";

// Whether a session bus is there to ask; without one GLib would try to start
// a bus of its own.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be looked at counts as no bus.
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

constexpr const char* kNoBus = "no keyring can be reached here (no desktop session bus)";

// A cancellable that is cancelled once kSecretTimeout has passed.
struct Deadline {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::thread watch;

  Deadline() {
    watch = std::thread([this] {
      std::unique_lock<std::mutex> l(mutex);
      // wait_for gives false when the time is up and done is still unset; a call that ended sooner
      // is not cancelled.
      if (!wake.wait_for(l, kSecretTimeout, [this] { return done; })) g_cancellable_cancel(cancellable);
    });
  }
  // Wakes the thread so that a quick call need not sit out the timeout, and joins it before the
  // cancellable it uses is released.
  ~Deadline() {
    {
      std::lock_guard<std::mutex> l(mutex);
      done = true;
    }
    wake.notify_all();
    watch.join();
    g_object_unref(cancellable);
  }
};

// Takes over the error and frees it, so callers must not use it afterwards. A null error gives the
// general sentence.
std::string failure(GError* error) {
  std::string text = error ? error->message : "the keyring did not answer";
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    text = "the keyring did not answer within " + std::to_string(kSecretTimeout.count()) + " seconds";
  if (error) g_error_free(error);
  return text;
}

// One call at a time: libsecret's synchronous calls each run a main loop of
// their own on the calling thread.
std::mutex& calls() {
  static std::mutex m;
  return m;
}

}  // namespace

void wipe(std::string& secret) {
  // A plain memset before clear could be optimised away as a write nobody reads; OPENSSL_cleanse
  // is not.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

SecretStore system_secret_store() {
  SecretStore s;
  s.lookup = [](const std::string& tag) -> std::expected<std::optional<std::string>, std::string> {
    if (!session_bus_present()) return std::unexpected(std::string(kNoBus));
    std::lock_guard<std::mutex> one(calls());
    Deadline deadline;
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(schema(), deadline.cancellable, &error, "ledger", tag.c_str(), nullptr);
    if (error) return std::unexpected(failure(error));
    // No result and no error means that nothing is stored for the tag.
    if (!found) return std::optional<std::string>();
    std::optional<std::string> password(found);
    secret_password_free(found);
    return password;
  };
  s.store = [](const std::string& tag, std::string_view password) -> std::expected<void, std::string> {
    if (!session_bus_present()) return std::unexpected(std::string(kNoBus));
    std::lock_guard<std::mutex> one(calls());
    Deadline deadline;
    GError* error = nullptr;
    // libsecret needs text ending in a null byte, which a string_view does not promise; the copy
    // is wiped right after the call.
    std::string text(password);
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, text.c_str(),
                                             deadline.cancellable, &error, "ledger", tag.c_str(), nullptr);
    wipe(text);
    if (!ok || error) return std::unexpected(failure(error));
    return {};
  };
  s.clear = [](const std::string& tag) -> std::expected<void, std::string> {
    if (!session_bus_present()) return std::unexpected(std::string(kNoBus));
    std::lock_guard<std::mutex> one(calls());
    Deadline deadline;
    GError* error = nullptr;
    secret_password_clear_sync(schema(), deadline.cancellable, &error, "ledger", tag.c_str(), nullptr);
    // The call also returns false when there was nothing to remove, so the error alone tells a
    // failure.
    if (error) return std::unexpected(failure(error));
    return {};
  };
  return s;
}

}  // namespace secrets
