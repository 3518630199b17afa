/*
 * Keeps the window's size, position and maximized state in a key file in the user's config folder,
 * and fits them to a screen. Reading checks only that the values make sense by themselves;
 * fit_window_geometry then applies the minimum size, the screen's limits and the default size when
 * nothing was saved. An absent position means that none is known or usable.
 */
#include "shell/window_geometry.h"

#include <algorithm>

#include <glib.h>
#include <glib/gstdio.h>

#include "app/startup.h"

namespace shell {
namespace {

constexpr const char* kGroup = "window";

// The getter returns 0 on failure, so only the error tells a missing or malformed key from a
// stored 0, which is a valid x or y.
std::optional<int> read_int(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  int value = g_key_file_get_integer(file, kGroup, key, &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string window_geometry_path() {
  gchar* path = g_build_filename(g_get_user_config_dir(), app::kAppId, "window.ini", nullptr);
  std::string result = path;
  g_free(path);
  return result;
}

std::optional<WindowGeometry> read_window_geometry(const std::string& path) {
  GKeyFile* file = g_key_file_new();
  std::optional<WindowGeometry> result;
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    std::optional<int> width = read_int(file, "width");
    std::optional<int> height = read_int(file, "height");
    // Without a positive width and height the whole record is dropped, position included.
    if (width && height && *width > 0 && *height > 0) {
      WindowGeometry g;
      g.width = *width;
      g.height = *height;
      g.x = read_int(file, "x");
      g.y = read_int(file, "y");
      if (!g.x || !g.y) g.x = g.y = std::nullopt;  // a position needs both
      // A missing or malformed flag counts as not maximized and keeps the size already read.
      GError* error = nullptr;
      gboolean maximized = g_key_file_get_boolean(file, kGroup, "maximized", &error);
      if (error) g_error_free(error);
      g.maximized = !error && maximized;
      result = g;
    }
  }
  g_key_file_free(file);
  return result;
}

// Returns nothing on success and the message on failure. The key file starts empty, so whatever
// else the old file held is replaced.
std::optional<std::string> write_window_geometry(const std::string& path, const WindowGeometry& geometry) {
  gchar* dir = g_path_get_dirname(path.c_str());
  int made = g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  if (made != 0) return "Could not make the folder of " + path;
  GKeyFile* file = g_key_file_new();
  g_key_file_set_integer(file, kGroup, "width", geometry.width);
  g_key_file_set_integer(file, kGroup, "height", geometry.height);
  if (geometry.x && geometry.y) {
    g_key_file_set_integer(file, kGroup, "x", *geometry.x);
    g_key_file_set_integer(file, kGroup, "y", *geometry.y);
  }
  g_key_file_set_boolean(file, kGroup, "maximized", geometry.maximized);
  GError* error = nullptr;
  std::optional<std::string> failure;
  if (!g_key_file_save_to_file(file, path.c_str(), &error)) {
    failure = error ? error->message : "Could not write " + path;
    if (error) g_error_free(error);
  }
  g_key_file_free(file);
  return failure;
}

WindowGeometry fit_window_geometry(const std::optional<WindowGeometry>& saved, int screen_width,
                                   int screen_height) {
  WindowGeometry g;
  if (saved) {
    g = *saved;
  } else {
    g.width = kDefaultWindowWidth;
    g.height = kDefaultWindowHeight;
  }
  g.width = std::max(g.width, kMinWindowWidth);
  g.height = std::max(g.height, kMinWindowHeight);
  // The minimum wins over a smaller screen; a screen size of 0 or less sets no limit.
  if (screen_width > 0) g.width = std::min(g.width, std::max(screen_width, kMinWindowWidth));
  if (screen_height > 0) g.height = std::min(g.height, std::max(screen_height, kMinWindowHeight));
  // On a screen 1920 wide, x = 1879 is kept and x = 1880 drops both coordinates.
  if (g.x && g.y) {
    // A window saved on a screen that is gone or smaller comes back into view.
    if (*g.x < 0 || *g.y < 0 || (screen_width > 0 && *g.x >= screen_width - 40) ||
        (screen_height > 0 && *g.y >= screen_height - 40)) {
      g.x = g.y = std::nullopt;
    }
  }
  return g;
}

}  // namespace shell
