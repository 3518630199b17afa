// The desktop shell: a GTK 3 application with one window whose WebKitGTK 4.1
// web view shows the embedded page from app://localhost/ and carries the
// page's command calls to the bridge. Every GTK and WebKit call of the program
// lives in this directory.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/bridge.h"
#include "app/state.h"
#include "shell/page_restarts.h"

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

// One thread that runs the page's calls in the order they arrive, so that no
// command holds the window's main loop: the window keeps painting while a
// command works, and replies go back through the main loop (call_worker.cpp).
struct CallWorker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::thread thread;

  CallWorker() = default;
  CallWorker(const CallWorker&) = delete;
  CallWorker& operator=(const CallWorker&) = delete;
  ~CallWorker();

  void post(std::function<void()> task);  // starts the thread on first use
  void stop();                            // runs what is queued, then joins
};

// A file the user chose for the page (chosen_files.cpp): in a save dialog
// (for an export), an open dialog, or a folder chooser.
enum class ChosenKind { Save, Open, Folder };
struct ChosenFile {
  std::string path;
  ChosenKind kind = ChosenKind::Open;
};

struct Shell {
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  bool automation = false;                   // --automation: driven by WebKitWebDriver
  WebKitWebView* view = nullptr;             // the page's view, referenced until it is in the window
  WebKitWebView* automation_view = nullptr;  // under automation: the view not yet handed to the driver
  WebKitWebView* page = nullptr;             // the page's view once in the window (held by the window)

  // Set once start-up has succeeded. Commands are served only after that.
  std::unique_ptr<AppState> state;
  bool started = false;
  std::string startup_error;
  std::vector<QueuedCall> queued;
  int exit_status = 0;
  std::map<std::string, ChosenFile> chosen_files;  // by token
  // Closing (closing.cpp): set once a close waits for the automatic backup.
  bool closing = false;
  WebKitScriptMessageReply* closing_waiter = nullptr;  // the page's {wait: true}, referenced
  JSCContext* closing_context = nullptr;               // its context, referenced
  guint closing_poll = 0;
  GtkWidget* closing_dialog = nullptr;  // the wait shown by the shell when no page listens
  PageRestarts page_restarts;           // loads of the page after its process ended

  // Declared after `state` so that workers are joined before the state goes,
  // the call worker (which may start runtime workers) first.
  bridge::Runtime runtime;
  CallWorker calls;
};

// page.cpp: serves the embedded files under app://localhost/.
void register_app_scheme(WebKitWebContext* context);

// invoke.cpp: the "invoke" script message handler of a view's content manager.
void connect_invoke(Shell& shell, WebKitUserContentManager* manager, WebKitWebView* view);
// Serves the calls queued before start-up finished (or fails them if it failed).
void flush_queued_calls(Shell& shell);

// chosen_files.cpp: choose_file shows the file dialog (open, save when
// args.mode is "save", a folder chooser when it is "folder") and answers the
// reply's JSON: {token, name} or null.
void choose_file(Shell& shell, JSCValue* args, std::function<void(std::string)> answer);
// For a file command, puts the path kept for args.file (a token) in its
// place: true when done, false for a command that takes no file, the
// message for an unknown token.
std::expected<bool, std::string> put_chosen_path(Shell& shell, const std::string& cmd, JSCValue* args);
// print.cpp: the "print" script message handler (the page asks to print
// itself) and the view's window.print(); under automation both write a PDF.
void connect_print(Shell& shell, WebKitUserContentManager* manager, WebKitWebView* view);

// downloads.cpp: save dialogs (or, under automation, the download folder).
// The user's download folder, and `name` in `dir` or "stem (2).ext" and so
// on when that is taken.
std::filesystem::path download_folder();
std::filesystem::path free_path(const std::filesystem::path& dir, const std::string& name);
void connect_downloads(Shell& shell, WebKitWebContext* context);

// window.cpp: the page's web view with its navigation policy, loading the
// page at once (a new reference; `automation` makes a view that WebDriver
// may control), and the main window that shows it.
WebKitWebView* create_page_view(Shell& shell, bool automation);
void create_main_window(Shell& shell, WebKitWebView* view);

// session_watch.cpp: locks the session when it has been idle too long, when
// the screen locks or the machine goes to sleep, and tells the page. Called
// once the ledger is open.
void watch_session(Shell& shell);
// closing.cpp: the page's "closing" message handler; a close of the window
// (it may first wait for the automatic backup); the automatic backups'
// clock, started once the ledger is open; the page's waiter let go at the end.
void connect_closing(Shell& shell, WebKitUserContentManager* manager);
void request_close(Shell& shell);
void start_auto_backup_ticks(Shell& shell);
void release_closing(Shell& shell);

// window_size.cpp: opens the window at its saved size and position (or the
// default size) and saves them when it is destroyed.
void restore_window_geometry(GtkWidget* window);

}  // namespace shell
