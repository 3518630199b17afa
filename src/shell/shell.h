// The desktop shell: a GTK 3 application with one window whose WebKitGTK 4.1
// web view shows the embedded page from app://localhost/ and carries the
// page's command calls to the bridge. Every GTK and WebKit call of the program
// lives in this directory.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/bridge.h"
#include "app/state.h"

namespace shell {

// Runs the program; returns the process exit status.
int run(int argc, char** argv);

// A call that arrived before start-up had finished.
struct QueuedCall {
  std::string cmd;
  std::string args_json;
  WebKitScriptMessageReply* reply;  // referenced
  JSCContext* context;              // referenced
};

struct Shell {
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  bool automation = false;  // --automation: driven by WebKitWebDriver
  bool held = false;        // application held while waiting for the driver's window
  guint startup_timer = 0;  // under automation: opens the ledger if no window is asked for

  // Set once start-up has succeeded. Commands are served only after that.
  std::unique_ptr<AppState> state;
  bool started = false;
  std::string startup_error;
  std::vector<QueuedCall> queued;
  std::thread::id ui_thread;
  int exit_status = 0;

  // Declared after `state` so that workers are joined before the state goes.
  bridge::Runtime runtime;
};

// page.cpp: serves the embedded files under app://localhost/.
void register_app_scheme(WebKitWebContext* context);

// invoke.cpp: the "invoke" script message handler of a view's content manager.
void connect_invoke(Shell& shell, WebKitUserContentManager* manager, WebKitWebView* view);
// Serves the calls queued before start-up finished (or fails them if it failed).
void flush_queued_calls(Shell& shell);

// print.cpp: the "print" script message handler (the page asks to print
// itself) and the view's window.print(); under automation both write a PDF.
void connect_print(Shell& shell, WebKitUserContentManager* manager, WebKitWebView* view);

// downloads.cpp: save dialogs (or, under automation, the download folder).
void connect_downloads(Shell& shell, WebKitWebContext* context);

// window.cpp: the main window with its web view and navigation policy.
// `automation` makes a view that WebDriver may control.
WebKitWebView* create_main_window(Shell& shell, bool automation);

// window_size.cpp: opens the window at its saved size and position (or the
// default size) and saves them when it is destroyed.
void restore_window_geometry(GtkWidget* window);

}  // namespace shell
