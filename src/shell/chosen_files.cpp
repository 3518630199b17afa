// Files the user chooses for the page's exports, restores and imports. The
// page never names a file itself: it asks the shell to choose one (the
// command choose_file, served here and not by the bridge), the shell shows
// the platform's file dialog and keeps the chosen path under a fresh random
// token, and the page gets only the token and the file's name. The bridge's
// file commands take `file`; for a call from the page the shell puts the
// kept path in place of the token, so a path the page made up is refused as
// an unknown token. A token chosen for saving serves only the export, one
// chosen for opening only the restore and import commands (saving also serves
// save_year_end_pdf, the year-end statements as PDF). A folder (mode
// "folder", the folder chooser) serves only the set-up of the automatic
// backups, whose `folder` it fills.
//
// Under --automation (the window tests) with SF_AUTOMATION_CHOSEN_FILE set,
// no dialog is shown: the answer is the first line of the file it names, read
// at each choice (a missing file or an empty line: cancelled). With the
// variable unset or empty the real dialog shows, as without --automation, so
// that a test can answer it with X input. Without --automation that variable
// is never read.
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/crypto.h"
#include "lib/json_writer.h"
#include "shell/shell.h"

namespace shell {
namespace {

constexpr const char* kUnknownToken = "The chosen file is no longer known; choose the file again.";

struct FileCommand {
  const char* cmd;
  ChosenKind kind;
  const char* key = "file";  // the argument that names it
};
constexpr FileCommand kFileCommands[] = {
    {"export_backup_file", ChosenKind::Save},
    {"restore_backup_file", ChosenKind::Open},
    {"check_backup_file", ChosenKind::Open},
    {"preview_online_import_file", ChosenKind::Open},
    {"import_online_file", ChosenKind::Open},
    {"save_year_end_pdf", ChosenKind::Save},
    {"set_up_auto_backup", ChosenKind::Folder, "folder"},
};

std::string new_token() {
  std::string token;
  for (uint8_t b : random_bytes(16)) {
    constexpr char kHex[] = "0123456789abcdef";
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

std::string string_property(JSCValue* object, const char* name) {
  std::string out;
  if (!object || !jsc_value_is_object(object)) return out;
  JSCValue* v = jsc_value_object_get_property(object, name);
  if (v && jsc_value_is_string(v)) {
    char* text = jsc_value_to_string(v);
    if (text) out = text;
    g_free(text);
  }
  if (v) g_object_unref(v);
  return out;
}

// {"token": ..., "name": ...} for a chosen path, null for none.
std::string choice_json(Shell& shell, const std::string& path, ChosenKind kind) {
  if (path.empty()) return "null";
  std::string token = new_token();
  shell.chosen_files[token] = ChosenFile{path, kind};
  std::string name = std::filesystem::path(path).filename().string();
  JsonWriter w;
  w.begin_object();
  w.field("token", token);
  w.field("name", name);
  w.end_object();
  return w.out;
}

// The file whose first line answers the choices under automation, or empty
// when the real dialog is to answer.
std::string automation_answers_file(const Shell& shell) {
  if (!shell.automation) return "";
  const char* from = g_getenv("SF_AUTOMATION_CHOSEN_FILE");
  return from ? from : "";
}

std::string automation_answer(const std::string& from) {
  std::ifstream in(from);
  std::string line;
  std::getline(in, line);
  return line;
}

struct Choosing {
  Shell* shell;
  ChosenKind kind;
  std::function<void(std::string)> answer;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* c = static_cast<Choosing*>(data);
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (chosen) path = chosen;
    g_free(chosen);
  }
  c->answer(choice_json(*c->shell, path, c->kind));
  g_object_unref(dialog);
  delete c;
}

std::filesystem::path documents_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (dir && *dir) return dir;
  return g_get_home_dir();
}

}  // namespace

void choose_file(Shell& shell, JSCValue* args, std::function<void(std::string)> answer) {
  std::string mode = string_property(args, "mode");
  bool save = mode == "save";
  ChosenKind kind = save ? ChosenKind::Save : mode == "folder" ? ChosenKind::Folder : ChosenKind::Open;
  if (std::string answers = automation_answers_file(shell); !answers.empty()) {
    answer(choice_json(shell, automation_answer(answers), kind));
    return;
  }
  std::string title = string_property(args, "title");
  if (title.empty())
    title = save ? "Save File" : kind == ChosenKind::Folder ? "Choose a Folder" : "Open File";
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), shell.window ? GTK_WINDOW(shell.window) : nullptr,
                                  save                         ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : kind == ChosenKind::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                               : GTK_FILE_CHOOSER_ACTION_OPEN,
                                  save                         ? "_Save"
                                  : kind == ChosenKind::Folder ? "_Choose"
                                                               : "_Open",
                                  "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    gtk_file_chooser_set_current_folder(fc, documents_folder().c_str());
    std::string name = std::filesystem::path(string_property(args, "suggestedName")).filename().string();
    if (!name.empty()) gtk_file_chooser_set_current_name(fc, name.c_str());
  }
  auto* choosing = new Choosing{&shell, kind, std::move(answer)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), choosing);
  if (kind == ChosenKind::Folder) {
    gtk_file_chooser_set_create_folders(fc, TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return;
  }
  // The kind of file offered first: PDF when the suggested name is one, else JSON.
  std::string suggested = string_property(args, "suggestedName");
  bool pdf = suggested.size() > 4 && suggested.ends_with(".pdf");
  GtkFileFilter* offered = gtk_file_filter_new();
  gtk_file_filter_set_name(offered, pdf ? "PDF files" : "JSON files");
  gtk_file_filter_add_pattern(offered, pdf ? "*.pdf" : "*.json");
  gtk_file_chooser_add_filter(fc, offered);
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, "All files");
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(fc, all);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

std::expected<bool, std::string> put_chosen_path(Shell& shell, const std::string& cmd, JSCValue* args) {
  const FileCommand* found = nullptr;
  for (const FileCommand& f : kFileCommands)
    if (cmd == f.cmd) found = &f;
  if (!found) return false;
  std::string token = string_property(args, found->key);
  auto it = shell.chosen_files.find(token);
  if (token.empty() || it == shell.chosen_files.end() || it->second.kind != found->kind)
    return std::unexpected(std::string(kUnknownToken));
  JSCContext* ctx = jsc_value_get_context(args);
  JSCValue* path = jsc_value_new_string(ctx, it->second.path.c_str());
  jsc_value_object_set_property(args, found->key, path);
  g_object_unref(path);
  return true;
}

}  // namespace shell
