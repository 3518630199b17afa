/*
 * Exercises the saving, reading and fitting of the window's geometry without a display. The file
 * tests work on real files inside a temporary folder, so the user's own settings are not written.
 * The path test only compares strings, and the fitting test passes plain numbers through with no
 * file at all.
 */
#include "shell/window_geometry.h"

#include <fstream>

#include <glib.h>
#include <gtest/gtest.h>

#include "lib/test_util.h"

namespace {

using shell::WindowGeometry;

std::string in(const testutil::TempDir& dir, const std::string& name) { return (dir.path / name).string(); }

// The temporary stream is closed at the end of the statement, so the text is on file before the
// caller reads it back. Opening it also empties an existing file, which lets a path be reused.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(WindowGeometry, WrittenThenReadBackInANewFolder) {
  testutil::TempDir dir;
  const std::string path = in(dir, "org.shepherdfolio.desktop/window.ini");
  WindowGeometry g{.width = 1333, .height = 777, .x = 12, .y = 34, .maximized = true};
  // The returned optional holds an error text, so empty means success. The call needs no shell::
  // because its WindowGeometry argument brings that namespace into the lookup; the read takes only
  // a string and must be qualified.
  ASSERT_FALSE(write_window_geometry(path, g).has_value());
  auto back = shell::read_window_geometry(path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width, 1333);
  EXPECT_EQ(back->height, 777);
  // An empty optional compares unequal to 12, so a lost position fails here without being
  // dereferenced.
  EXPECT_EQ(back->x, 12);
  EXPECT_EQ(back->y, 34);
  EXPECT_TRUE(back->maximized);

  // Written again without a position: none is read back.
  ASSERT_FALSE(write_window_geometry(path, WindowGeometry{.width = 800, .height = 600}).has_value());
  back = shell::read_window_geometry(path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width, 800);
  EXPECT_FALSE(back->x.has_value());
  EXPECT_FALSE(back->maximized);
}

TEST(WindowGeometry, MissingOrUnusableFilesGiveNothing) {
  testutil::TempDir dir;
  EXPECT_FALSE(shell::read_window_geometry(in(dir, "absent.ini")).has_value());
  const struct {
    const char* text;
  } cases[] = {
      {""},
      {"not a key file at all \x01\x02"},
      {"[window]\nwidth=1200\n"},              // no height
      {"[window]\nwidth=wide\nheight=800\n"},  // not a number
      {"[window]\nwidth=0\nheight=800\n"},     // not positive
      {"[window]\nwidth=1200\nheight=-5\n"},
      {"[other]\nwidth=1200\nheight=800\n"},  // another group
  };
  for (const auto& c : cases) {
    const std::string path = in(dir, "window.ini");
    write_text(path, c.text);
    EXPECT_FALSE(shell::read_window_geometry(path).has_value()) << c.text;
  }
  // One coordinate alone is no position.
  const std::string path = in(dir, "half.ini");
  write_text(path, "[window]\nwidth=900\nheight=700\nx=10\n");
  auto g = shell::read_window_geometry(path);
  ASSERT_TRUE(g.has_value());
  EXPECT_FALSE(g->x.has_value());
  EXPECT_FALSE(g->y.has_value());
}

TEST(WindowGeometry, WriteFailsWhereNoFolderCanBeMade) {
  testutil::TempDir dir;
  // A regular file cannot be a parent folder, so making file/sub fails whatever the user's
  // permissions are.
  write_text(in(dir, "file"), "x");
  EXPECT_TRUE(write_window_geometry(in(dir, "file/sub/window.ini"), WindowGeometry{.width = 1, .height = 1})
                  .has_value());
}

TEST(WindowGeometry, PathIsInTheUserConfigurationFolder) {
  const std::string path = shell::window_geometry_path();
  const std::string expected = std::string(g_get_user_config_dir()) + "/org.shepherdfolio.desktop/window.ini";
  EXPECT_EQ(path, expected);
}

TEST(WindowGeometry, FittedToTheScreen) {
  // Nothing saved: the default size, no position.
  WindowGeometry g = shell::fit_window_geometry(std::nullopt, 1920, 1080);
  EXPECT_EQ(g.width, shell::kDefaultWindowWidth);
  EXPECT_EQ(g.height, shell::kDefaultWindowHeight);
  EXPECT_FALSE(g.x.has_value());
  // A small screen: the default is cut to it.
  g = shell::fit_window_geometry(std::nullopt, 1024, 700);
  EXPECT_EQ(g.width, 1024);
  EXPECT_EQ(g.height, 700);
  // Unknown screen: as saved, raised to the minimum.
  g = shell::fit_window_geometry(WindowGeometry{.width = 100, .height = 5000}, 0, 0);
  EXPECT_EQ(g.width, shell::kMinWindowWidth);
  // With the screen unknown there is no upper limit, so 5000 stays while the width rises from 100
  // to 640.
  EXPECT_EQ(g.height, 5000);
  // A position on the screen is kept; one off the screen is dropped.
  g = shell::fit_window_geometry(WindowGeometry{.width = 900, .height = 600, .x = 100, .y = 50}, 1920, 1080);
  EXPECT_EQ(g.x, 100);
  EXPECT_EQ(g.y, 50);
  // 3000 lies past the 1920 wide area. The y of 50 would fit, but the position is dropped as a
  // pair.
  g = shell::fit_window_geometry(WindowGeometry{.width = 900, .height = 600, .x = 3000, .y = 50}, 1920, 1080);
  EXPECT_FALSE(g.x.has_value());
  EXPECT_FALSE(g.y.has_value());
  // A 900 wide window at -400 would still show 500 pixels, but the top-left corner decides, so the
  // position goes.
  g = shell::fit_window_geometry(WindowGeometry{.width = 900, .height = 600, .x = -400, .y = 50}, 1920, 1080);
  EXPECT_FALSE(g.x.has_value());
}

}  // namespace
