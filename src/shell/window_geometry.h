// The main window's size and position, kept between starts in the user's
// configuration folder (never in the ledger):
//   $XDG_CONFIG_HOME/org.shepherdfolio.desktop/window.ini
// a GLib key file of one group:
//   [window]
//   width=1200        inner size in pixels
//   height=820
//   x=40              position of the window on the screen (optional)
//   y=30
//   maximized=false
// A missing, unreadable or malformed file means "no saved geometry": the
// window then opens at the default size. Only GLib here, no GTK, so the
// reading and writing are tested without a display.
#pragma once

#include <optional>
#include <string>

namespace shell {

struct WindowGeometry {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
};

// The size the window opens at when nothing was saved: wide enough for the
// Giving form above a page of History with every column in view.
constexpr int kDefaultWindowWidth = 1200;
constexpr int kDefaultWindowHeight = 820;
// Smaller saved sizes are raised to this.
constexpr int kMinWindowWidth = 640;
constexpr int kMinWindowHeight = 480;

// $XDG_CONFIG_HOME (else ~/.config) / org.shepherdfolio.desktop / window.ini
std::string window_geometry_path();

// The saved geometry, or nothing when the file is missing or not usable
// (no width or height, or one that is not positive).
std::optional<WindowGeometry> read_window_geometry(const std::string& path);

// Writes the geometry (making the folder if needed). Returns an error text
// on failure.
std::optional<std::string> write_window_geometry(const std::string& path, const WindowGeometry& geometry);

// The geometry to open with: the saved one (or the default size) kept
// within the minimum size and the screen's work area (screen_width and
// screen_height; 0 means unknown), and a position that puts the window's
// top-left corner on that area.
WindowGeometry fit_window_geometry(const std::optional<WindowGeometry>& saved, int screen_width,
                                   int screen_height);

}  // namespace shell
