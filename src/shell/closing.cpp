// Closing the window, and the automatic backups' clock.
//
// A close asked for by the window's close button (delete-event) or by the
// view (window.close(), or the driver under --automation) goes through
// request_close(). When the ledger changed since the last automatic backup,
// a backup is made first and the window waits for it
// (auto_backup::begin_close); the ledger is only read meanwhile, so a Cancel
// or a failure loses nothing, and the next start or day makes the backup.
//
// The page shows the wait: it asks once, at its start, with
// window.webkit.messageHandlers.closing.postMessage({wait: true}), whose
// promise resolves with {backup: true} when a close waits for a backup. The
// page then shows the backup's progress line with a Cancel
// (auto_backup_status, cancel_auto_backup) and, once the backup has ended,
// posts {close: true}, which closes the window (after a failure, once the
// treasurer has read its message). With no page listening (its process
// gone), a dialog of the shell's own shows the wait with a Cancel, and the
// window closes when the backup ends.
//
// tick() of the automatic backups runs 5 seconds after the ledger is open and
// then every minute, on the main loop; it never waits for the ledger.
#include <string>

#include "app/auto_backups.h"
#include "lib/json_reader.h"
#include "shell/shell.h"

namespace shell {
namespace {

constexpr guint kTickSeconds = 60;
constexpr guint kFirstTickSeconds = 5;
constexpr guint kPollMs = 200;

void close_now(Shell& shell) {
  if (shell.closing_poll) {
    g_source_remove(shell.closing_poll);
    shell.closing_poll = 0;
  }
  if (shell.closing_dialog) {
    gtk_widget_destroy(shell.closing_dialog);
    shell.closing_dialog = nullptr;
  }
  if (shell.window) gtk_widget_destroy(shell.window);
}

// Replies travel as JSON text, which the page's wrapper of postMessage parses
// (invoke.cpp).
void answer(WebKitScriptMessageReply* reply, JSCContext* ctx, const char* json) {
  JSCValue* value = jsc_value_new_string(ctx, json);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void release_waiter(Shell& shell) {
  if (!shell.closing_waiter) return;
  webkit_script_message_reply_unref(shell.closing_waiter);
  g_object_unref(shell.closing_context);
  shell.closing_waiter = nullptr;
  shell.closing_context = nullptr;
}

// Without a page: the shell's own dialog, closed with the window when the
// backup has ended.
gboolean poll_without_page(gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.state && auto_backup::running(*shell.state)) return G_SOURCE_CONTINUE;
  shell.closing_poll = 0;
  close_now(shell);
  return G_SOURCE_REMOVE;
}

void on_closing_dialog_response(GtkDialog*, gint, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.state) auto_backup::cancel(*shell.state);
}

void wait_without_page(Shell& shell) {
  GtkWidget* dialog = gtk_message_dialog_new(shell.window ? GTK_WINDOW(shell.window) : nullptr,
                                             GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_CANCEL,
                                             "Saving the automatic backup before closing…");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog),
      "The ledger changed since the last backup off this disk. Cancel closes without it; the ledger keeps "
      "every change and the backup is made next time.");
  g_signal_connect(dialog, "response", G_CALLBACK(on_closing_dialog_response), &shell);
  shell.closing_dialog = dialog;
  gtk_widget_show(dialog);
  shell.closing_poll = g_timeout_add(kPollMs, poll_without_page, &shell);
}

// The page's messages: {wait: true} waits for a close; {close: true} ends one.
gboolean on_closing_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  JSCContext* ctx = jsc_value_get_context(message);
  auto flag = [&](const char* name) {
    bool on = false;
    if (jsc_value_is_object(message)) {
      JSCValue* v = jsc_value_object_get_property(message, name);
      on = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
      if (v) g_object_unref(v);
    }
    return on;
  };
  if (flag("close")) {
    answer(reply, ctx, "null");
    if (shell.closing) close_now(shell);
    return TRUE;
  }
  if (!flag("wait")) {
    webkit_script_message_reply_return_error_message(reply, "closing expects {wait: true} or {close: true}.");
    return TRUE;
  }
  if (shell.closing) {
    answer(reply, ctx, "{\"backup\": true}");
    return TRUE;
  }
  // A page loaded again asks again: the earlier question is answered no.
  if (shell.closing_waiter) answer(shell.closing_waiter, shell.closing_context, "{\"backup\": false}");
  release_waiter(shell);
  shell.closing_waiter = webkit_script_message_reply_ref(reply);
  shell.closing_context = JSC_CONTEXT(g_object_ref(ctx));
  return TRUE;
}

gboolean on_tick(gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.state && !shell.closing) auto_backup::tick(*shell.state);
  return G_SOURCE_CONTINUE;
}

gboolean on_first_tick(gpointer data) {
  on_tick(data);
  return G_SOURCE_REMOVE;
}

}  // namespace

void connect_closing(Shell& shell, WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "closing", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::closing", G_CALLBACK(on_closing_message),
                   &shell);
}

void request_close(Shell& shell) {
  if (shell.closing) return;  // waiting already: the page's Cancel ends it
  // Long work running (a restore, an export) is stopped and rolled back, as
  // when the window goes; the backup then finds the ledger free.
  if (shell.state) shell.state->work.cancel.store(true);
  if (!shell.state || !auto_backup::begin_close(*shell.state)) {
    close_now(shell);
    return;
  }
  shell.closing = true;
  if (shell.closing_waiter) {
    answer(shell.closing_waiter, shell.closing_context, "{\"backup\": true}");
    release_waiter(shell);
  } else {
    wait_without_page(shell);
  }
}

void start_auto_backup_ticks(Shell& shell) {
  g_timeout_add_seconds(kFirstTickSeconds, on_first_tick, &shell);
  g_timeout_add_seconds(kTickSeconds, on_tick, &shell);
}

void release_closing(Shell& shell) { release_waiter(shell); }

}  // namespace shell
