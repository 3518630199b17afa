// Locking when the treasurer is away. The session locks:
// - after the idle minutes without activity: a one-second timer asks
//   commands::lock_if_expired, which also catches the end of the eight hours;
// - at once when the desktop says the screen locks or the machine is about
//   to sleep: the screen saver's ActiveChanged(true) on the session bus
//   (org.freedesktop.ScreenSaver and org.gnome.ScreenSaver), logind's
//   PrepareForSleep(true) on the system bus, and logind's Lock for this
//   program's own session (found with GetSessionByPID). Without a bus, or
//   without logind, the timer alone is left.
// Either way the page is told at once (the event "sf-session-ended" on its
// window), so that it shows the lock (and only the lock when the ledger is
// private while locked) without waiting for the next action.
//
// Under --automation, SF_AUTOMATION_CLOCK_FILE (read under automation only)
// names a file whose first line is a number of seconds added to the clock the
// session rules read, so that a window test can move time on.
#include <fstream>
#include <string>
#include <unistd.h>

#include "app/session.h"
#include "shell/shell.h"

namespace shell {
namespace {

// Tells the page that its session has ended.
void tell_page(Shell& shell) {
  if (!shell.page) return;
  webkit_web_view_evaluate_javascript(shell.page,
                                      "window.dispatchEvent(new CustomEvent('sf-session-ended'));", -1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void lock_now(Shell& shell) {
  if (!shell.state) return;
  bool was_open = commands::require_write(*shell.state).has_value();
  (void)commands::lock_session(*shell.state);
  if (was_open) tell_page(shell);
}

gboolean on_tick(gpointer user_data) {
  Shell& shell = *static_cast<Shell*>(user_data);
  if (shell.state && commands::lock_if_expired(*shell.state)) tell_page(shell);
  return G_SOURCE_CONTINUE;
}

// ActiveChanged(true) of a screen saver, PrepareForSleep(true) of logind.
void on_true_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                    GVariant* parameters, gpointer user_data) {
  gboolean on = FALSE;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &on);
  if (on) lock_now(*static_cast<Shell*>(user_data));
}

// Lock() of this program's logind session.
void on_lock_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                    gpointer user_data) {
  lock_now(*static_cast<Shell*>(user_data));
}

void on_session_path(GObject* source, GAsyncResult* result, gpointer user_data) {
  GDBusConnection* system = G_DBUS_CONNECTION(source);
  GVariant* reply = g_dbus_connection_call_finish(system, result, nullptr);
  if (!reply) return;  // no logind here
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  g_dbus_connection_signal_subscribe(system, nullptr, "org.freedesktop.login1.Session", "Lock", path, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_lock_signal, user_data, nullptr);
  g_variant_unref(reply);
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer user_data) {
  GDBusConnection* system = g_bus_get_finish(result, nullptr);
  if (!system) return;
  // Kept for the life of the program (the connection holds the subscriptions).
  g_dbus_connection_signal_subscribe(system, nullptr, "org.freedesktop.login1.Manager", "PrepareForSleep",
                                     "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_true_signal, user_data, nullptr);
  g_dbus_connection_call(system, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "GetSessionByPID",
                         g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_session_path, user_data);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer user_data) {
  GDBusConnection* session = g_bus_get_finish(result, nullptr);
  if (!session) return;
  for (const char* iface : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"})
    g_dbus_connection_signal_subscribe(session, nullptr, iface, "ActiveChanged", nullptr, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_true_signal, user_data, nullptr);
}

// The clock moved on by the seconds in SF_AUTOMATION_CLOCK_FILE (automation only).
void use_test_clock(Shell& shell) {
  if (!shell.automation) return;
  const char* file = g_getenv("SF_AUTOMATION_CLOCK_FILE");
  if (!file || !*file) return;
  std::string path = file;
  shell.state->clock = [path] {
    long long seconds = 0;
    std::ifstream(path) >> seconds;
    return system_now() + std::chrono::seconds(seconds);
  };
}

}  // namespace

void watch_session(Shell& shell) {
  use_test_clock(shell);
  g_timeout_add_seconds(1, on_tick, &shell);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, &shell);
  g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_system_bus, &shell);
}

}  // namespace shell
