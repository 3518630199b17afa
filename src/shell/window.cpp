// The one window "main" and its web view: the page's own origin only, no
// navigation away from it, no new windows, no permissions granted.
#include <string_view>

#include "app/startup.h"
#include "shell/assets.h"
#include "shell/shell.h"

namespace shell {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (uri && navigation_allowed(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        g_printerr("ShepherdFolio Desktop: navigation refused: %s\n", uri ? uri : "(none)");
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;  // responses: WebKit's default (show, or download)
  }
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_page_lost_response(GtkDialog* dialog, gint, gpointer user_data) {
  Shell& shell = *static_cast<Shell*>(user_data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (shell.window) gtk_widget_destroy(shell.window);
}

// A crashed or killed page process leaves a blank window: load the page
// again, unless it keeps ending (page_restarts.h); then say so and let the
// window be closed.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer user_data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  Shell& shell = *static_cast<Shell*>(user_data);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash";
  if (page_restart_allowed(shell.page_restarts, g_get_monotonic_time())) {
    g_printerr("ShepherdFolio Desktop: the page's process ended (%s); loading the page again\n", why);
    webkit_web_view_load_uri(view, kStartUri);
    return;
  }
  g_printerr(
      "ShepherdFolio Desktop: the page's process ended (%s) %d times within a minute; not loading it again\n",
      why, kPageRestarts + 1);
  if (!shell.window) return;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(shell.window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "The window cannot show its page.");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog),
      "The process that draws the page ended again each time it was started. Everything already saved "
      "is kept in the ledger. Close the window and start ShepherdFolio Desktop again.");
  g_signal_connect(dialog, "response", G_CALLBACK(on_page_lost_response), &shell);
  gtk_widget_show(dialog);
}

// Under automation the driver closes the window by closing the view; a
// page's window.close() comes the same way. Both may first wait for the
// automatic backup (closing.cpp), as the close button does.
void on_view_close(WebKitWebView*, gpointer user_data) { request_close(*static_cast<Shell*>(user_data)); }

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer user_data) {
  request_close(*static_cast<Shell*>(user_data));
  return TRUE;  // request_close destroys the window when it may go
}

void on_window_destroy(GtkWidget*, gpointer user_data) {
  Shell& shell = *static_cast<Shell*>(user_data);
  shell.window = nullptr;
  shell.page = nullptr;  // it goes with the window
  // Work still running (a restore, an export) is stopped and rolled back
  // before the program ends (run() waits for it): nothing is left half-done.
  if (shell.state) shell.state->work.cancel.store(true);
}

}  // namespace

WebKitWebView* create_page_view(Shell& shell, bool automation) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The page is forms and tables of text: drawn without compositing layers it
  // paints a changed row in a few milliseconds where the layer path, in
  // software GL, spent tens (and more for every tall card), and the page's
  // process needs about 80 MB less.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "user-content-manager", manager,
                   "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);
  connect_invoke(shell, webkit_web_view_get_user_content_manager(view), view);
  connect_print(shell, webkit_web_view_get_user_content_manager(view), view);
  connect_closing(shell, webkit_web_view_get_user_content_manager(view));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &shell);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  g_object_ref_sink(view);
  webkit_web_view_load_uri(view, kStartUri);
  return view;
}

void create_main_window(Shell& shell, WebKitWebView* view) {
  GtkWidget* window = gtk_application_window_new(shell.app);
  gtk_window_set_title(GTK_WINDOW(window), app::kProductName);
  gtk_window_set_role(GTK_WINDOW(window), "main");
  restore_window_geometry(window);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &shell);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &shell);

  shell.window = window;
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

}  // namespace shell
