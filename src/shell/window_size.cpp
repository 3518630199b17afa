// The main window opens at its saved size and position (or the default size)
// and saves them again when it closes. See window_geometry.h for the file.
#include <cstdio>

#include "shell/shell.h"
#include "shell/window_geometry.h"

namespace shell {
namespace {

struct Tracked {
  WindowGeometry geometry;
  std::string path;
};

// Remembers the size and position while the window is not maximized, so a
// window closed while maximized comes back maximized over its earlier size.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer user_data) {
  auto* tracked = static_cast<Tracked*>(user_data);
  if (!tracked->geometry.maximized) {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    tracked->geometry.width = width;
    tracked->geometry.height = height;
    tracked->geometry.x = x;
    tracked->geometry.y = y;
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer user_data) {
  auto* tracked = static_cast<Tracked*>(user_data);
  tracked->geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer user_data) {
  auto* tracked = static_cast<Tracked*>(user_data);
  if (auto failure = write_window_geometry(tracked->path, tracked->geometry)) {
    std::fprintf(stderr, "ShepherdFolio Desktop: the window size was not saved: %s\n", failure->c_str());
  }
}

void delete_tracked(gpointer data) { delete static_cast<Tracked*>(data); }

}  // namespace

void restore_window_geometry(GtkWidget* window) {
  int screen_width = 0, screen_height = 0;
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      screen_width = area.width;
      screen_height = area.height;
    }
  }
  auto* tracked = new Tracked;
  tracked->path = window_geometry_path();
  tracked->geometry = fit_window_geometry(read_window_geometry(tracked->path), screen_width, screen_height);
  const WindowGeometry& g = tracked->geometry;
  gtk_window_set_default_size(GTK_WINDOW(window), g.width, g.height);
  if (g.x && g.y) gtk_window_move(GTK_WINDOW(window), *g.x, *g.y);
  if (g.maximized) gtk_window_maximize(GTK_WINDOW(window));

  g_object_set_data_full(G_OBJECT(window), "sf-window-geometry", tracked, delete_tracked);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), tracked);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), tracked);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), tracked);
}

}  // namespace shell
