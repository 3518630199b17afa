// Printing the page: the page's window.webkit.messageHandlers.print
// .postMessage({what}) prints the view as it is now through WebKit's print
// operation and returns a promise of {"printed": true|false, "file": PATH}
// once printing has finished ("file" only for a PDF written here); a failure
// rejects with WebKit's message. What the page shows while printing is its
// own business (its print style sheet).
//
// Normally the platform's print dialog opens (its "Print to File" gives a
// PDF); printed false means the dialog was cancelled. Under --automation no
// dialog opens: the page is printed to a PDF file on US Letter paper, named
// by the environment variable SF_PRINT_PDF when it is set (read only under
// automation) or else "report.pdf" (or "report (2).pdf", ...) in the
// download folder. window.print() from the page takes the same way.
#include <filesystem>
#include <string>

#include "lib/json_writer.h"
#include "shell/assets.h"
#include "shell/shell.h"

namespace shell {
namespace {

// Where a PDF printed under automation goes.
std::filesystem::path automation_pdf_path() {
  const char* named = g_getenv("SF_PRINT_PDF");
  if (named && *named) return named;
  std::filesystem::path dir = download_folder();
  g_mkdir_with_parents(dir.c_str(), 0700);
  return free_path(dir, "report.pdf");
}

// Sets the operation to write a PDF to `path` on US Letter paper, with no dialog.
bool print_to_pdf(WebKitPrintOperation* op, const std::filesystem::path& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
  if (!uri) {
    g_printerr("ShepherdFolio Desktop: cannot print to %s: %s\n", path.c_str(), error->message);
    g_error_free(error);
    return false;
  }
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  GtkPageSetup* page = gtk_page_setup_new();
  GtkPaperSize* letter = gtk_paper_size_new(GTK_PAPER_NAME_LETTER);
  gtk_page_setup_set_paper_size(page, letter);
  gtk_paper_size_free(letter);
  webkit_print_operation_set_print_settings(op, settings);
  webkit_print_operation_set_page_setup(op, page);
  g_object_unref(settings);
  g_object_unref(page);
  return true;
}

// One print asked for by the page, answered when the operation ends.
struct PrintJob {
  WebKitScriptMessageReply* reply;  // referenced
  JSCContext* context;              // referenced
  std::string file;                 // the PDF written, under automation
  bool answered = false;

  void answer(const std::string& json) {
    if (answered) return;
    answered = true;
    JSCValue* value = jsc_value_new_string(context, json.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
  void refuse(const char* message) {
    if (answered) return;
    answered = true;
    webkit_script_message_reply_return_error_message(reply, message);
  }
  void printed() {
    answer(file.empty() ? R"({"printed":true})" : R"({"printed":true,"file":)" + json_quote(file) + "}");
  }
  ~PrintJob() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  static_cast<PrintJob*>(data)->refuse(error && error->message ? error->message : "Printing failed.");
}

// "finished" comes after "failed" too; the job is answered once and freed here.
void on_finished(WebKitPrintOperation* op, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  job->printed();
  delete job;
  g_object_unref(op);
}

struct HandlerData {
  Shell* shell;
  WebKitWebView* view;
};

gboolean on_print_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                          gpointer user_data) {
  auto* data = static_cast<HandlerData*>(user_data);
  const char* uri = webkit_web_view_get_uri(data->view);
  if (!uri || !is_app_uri(uri)) {
    webkit_script_message_reply_return_error_message(reply,
                                                     "Calls are accepted only from the application's page.");
    return TRUE;
  }
  Shell& shell = *data->shell;
  WebKitPrintOperation* op = webkit_print_operation_new(data->view);
  auto* job = new PrintJob{
      webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), {}};
  if (shell.automation) {
    std::filesystem::path path = automation_pdf_path();
    if (!print_to_pdf(op, path)) {
      job->refuse("The PDF file cannot be written there.");
      delete job;
      g_object_unref(op);
      return TRUE;
    }
    job->file = path.string();
  }
  g_signal_connect(op, "failed", G_CALLBACK(on_failed), job);
  g_signal_connect(op, "finished", G_CALLBACK(on_finished), job);
  if (shell.automation) {
    webkit_print_operation_print(op);
    return TRUE;
  }
  // The dialog runs its own loop; "finished" follows a choice to print.
  WebKitPrintOperationResponse answer =
      webkit_print_operation_run_dialog(op, shell.window ? GTK_WINDOW(shell.window) : nullptr);
  if (answer == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    job->answer(R"({"printed":false})");
    g_signal_handlers_disconnect_by_data(op, job);
    delete job;
    g_object_unref(op);
  }
  return TRUE;
}

void free_handler_data(gpointer data, GClosure*) { delete static_cast<HandlerData*>(data); }

void on_pdf_written(WebKitPrintOperation* op, gpointer) { g_object_unref(op); }

// window.print(): under automation straight to a PDF; otherwise WebKit's own dialog.
gboolean on_view_print(WebKitWebView*, WebKitPrintOperation* op, gpointer user_data) {
  Shell& shell = *static_cast<Shell*>(user_data);
  if (!shell.automation) return FALSE;
  if (print_to_pdf(op, automation_pdf_path())) {
    g_object_ref(op);
    g_signal_connect(op, "finished", G_CALLBACK(on_pdf_written), nullptr);
    webkit_print_operation_print(op);
  }
  return TRUE;
}

}  // namespace

void connect_print(Shell& shell, WebKitUserContentManager* manager, WebKitWebView* view) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "print", nullptr);
  g_signal_connect_data(manager, "script-message-with-reply-received::print", G_CALLBACK(on_print_message),
                        new HandlerData{&shell, view}, free_handler_data, GConnectFlags(0));
  g_signal_connect(view, "print", G_CALLBACK(on_view_print), &shell);
}

}  // namespace shell
