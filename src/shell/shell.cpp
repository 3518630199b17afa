// Start-up of the desktop program: the GTK application, the web context with
// the app scheme, the window, then the ledger. Commands are served only once
// the ledger is open; a failed start-up is reported and ends the process.
#include "shell/shell.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/startup.h"

namespace shell {
namespace {

void report_startup_failure(Shell& shell, const std::string& message) {
  std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", message.c_str());
  std::fflush(stderr);
  // A treasurer who starts the program from a menu has no terminal: show it.
  // Under automation nobody could answer a dialog, so the text on stderr is all.
  if (!shell.automation && gdk_display_get_default()) {
    GtkWidget* dialog = gtk_message_dialog_new(shell.window ? GTK_WINDOW(shell.window) : nullptr,
                                               GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "%s could not start.", app::kProductName);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), app::kProductName);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }
}

// The ledger: open it, then serve whatever the page sent meanwhile.
void start_ledger(Shell& shell) {
  if (shell.started) return;
  auto path = app::default_db_path();
  std::expected<std::unique_ptr<AppState>, std::string> opened =
      path ? app::open_ledger(*path) : std::unexpected(path.error());
  shell.started = true;
  if (opened) {
    shell.state = std::move(*opened);
    watch_session(shell);
    flush_queued_calls(shell);
    start_auto_backup_ticks(shell);
    return;
  }
  shell.startup_error = opened.error();
  shell.exit_status = 1;
  report_startup_failure(shell, shell.startup_error);
  flush_queued_calls(shell);  // answered with the failure
  if (shell.window) gtk_widget_destroy(shell.window);
  g_application_quit(G_APPLICATION(shell.app));
}

// Under automation the window is made at start as in a normal start (the
// page loads meanwhile), and handed to the driver when it asks for one.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer user_data) {
  Shell& shell = *static_cast<Shell*>(user_data);
  if (!shell.automation_view) return nullptr;  // one window only
  WebKitWebView* view = shell.automation_view;
  shell.automation_view = nullptr;
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app::kProductName);
  webkit_application_info_set_version(info, static_cast<guint64>(app::kVersionMajor),
                                      static_cast<guint64>(app::kVersionMinor),
                                      static_cast<guint64>(app::kVersionPatch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), user_data);
}

// The web context and the page's view, loading the page. Made before the
// application starts, so that the page's process is launched while GTK
// registers the application and the window is made.
void start_page(Shell& shell) {
  // Ephemeral: the page keeps nothing (no cache, cookies or web storage on
  // disk); everything it shows comes from the ledger.
  shell.context = webkit_web_context_new_ephemeral();
  register_app_scheme(shell.context);
  connect_downloads(shell, shell.context);
  if (shell.automation) {
    webkit_web_context_set_automation_allowed(shell.context, TRUE);
    g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
  shell.view = create_page_view(shell, shell.automation);
}

void on_activate(GtkApplication*, gpointer user_data) {
  Shell& shell = *static_cast<Shell*>(user_data);
  if (!shell.view) {  // activated again: show the window there is
    if (shell.window) gtk_window_present(GTK_WINDOW(shell.window));
    return;
  }
  WebKitWebView* view = shell.view;
  shell.view = nullptr;
  create_main_window(shell, view);
  shell.page = view;
  // Under automation the window is handed to the driver when it asks for one.
  if (shell.automation) shell.automation_view = view;
  g_object_unref(view);  // the window holds it
  start_ledger(shell);
}

}  // namespace

int run(int argc, char** argv) {
  Shell shell;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--automation") {
      shell.automation = true;
    } else {
      std::fprintf(stderr,
                   "shepherdfolio-desktop: There is no option %s; see shepherdfolio-desktop --help.\n",
                   argv[i]);
      return 2;
    }
  }

  // The window draws nothing with GL (the page is painted without
  // compositing layers, see window.cpp), yet GDK opens a GL screen while it
  // connects to the display and WebKit prepares its DMA-BUF renderer when the
  // web context is made: each loads and starts the GL driver (in software,
  // an LLVM-based one) on the main thread before the page's process is even
  // launched. Both are turned off unless the user asks otherwise.
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running %s: cannot open the display (is DISPLAY set?)\n",
                 app::kProductName);
    return 1;
  }
  g_set_application_name(app::kProductName);
  gtk_window_set_default_icon_name(app::kAppId);
  start_page(shell);
  shell.app = gtk_application_new(app::kAppId, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), &shell);
  char* args[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(shell.app), 1, args);
  if (shell.exit_status == 0) shell.exit_status = status;

  shell.calls.stop();
  shell.runtime.wait_idle();
  release_closing(shell);
  if (shell.view) g_object_unref(shell.view);  // never shown
  if (shell.context) g_object_unref(shell.context);
  g_object_unref(shell.app);
  return shell.exit_status;
}

}  // namespace shell
