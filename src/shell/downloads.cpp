// Files the page hands to the web view as downloads (backups saved from a Blob
// link with a file name). Normally the user picks the place in a save dialog
// that offers the suggested name. Under --automation they go straight to the
// user's download folder under a free name, so tests can read them.
#include <filesystem>
#include <string>

#include "shell/shell.h"

namespace shell {

std::filesystem::path download_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && *dir) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// `name` in `dir`, or "stem (2).ext" and so on when it is taken.
std::filesystem::path free_path(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::path p = dir / name;
  std::error_code ec;
  std::string stem = std::filesystem::path(name).stem().string();
  std::string ext = std::filesystem::path(name).extension().string();
  for (int i = 2; std::filesystem::exists(p, ec); ++i)
    p = dir / (stem + " (" + std::to_string(i) + ")" + ext);
  return p;
}

namespace {

// The suggested name reduced to a plain file name.
std::string safe_file_name(const char* suggested) {
  std::string name = suggested ? std::filesystem::path(suggested).filename().string() : "";
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

bool set_destination_path(WebKitDownload* download, const std::string& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    g_printerr("ShepherdFolio Desktop: cannot save to %s: %s\n", path.c_str(), error->message);
    g_error_free(error);
    return false;
  }
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return true;
}

void show_error(Shell& shell, const char* primary, const char* detail) {
  if (shell.automation || !shell.window) {
    g_printerr("ShepherdFolio Desktop: %s %s\n", primary, detail);
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(shell.window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", primary);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer user_data) {
  Shell& shell = *static_cast<Shell*>(user_data);
  std::string name = safe_file_name(suggested);

  if (shell.automation) {
    std::filesystem::path dir = download_folder();
    g_mkdir_with_parents(dir.c_str(), 0700);
    if (!set_destination_path(download, free_path(dir, name).string())) webkit_download_cancel(download);
    return TRUE;
  }

  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Save File", shell.window ? GTK_WINDOW(shell.window) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  gtk_file_chooser_set_current_folder(fc, download_folder().c_str());
  gtk_file_chooser_set_current_name(fc, name.c_str());
  gint answer = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
  char* path = answer == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(fc) : nullptr;
  g_object_unref(chooser);

  if (!path) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked before replacing
  if (!set_destination_path(download, path)) webkit_download_cancel(download);
  g_free(path);
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer user_data) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  show_error(*static_cast<Shell*>(user_data), "The file could not be saved.", error->message);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer user_data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), user_data);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), user_data);
}

}  // namespace

void connect_downloads(Shell& shell, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &shell);
}

}  // namespace shell
