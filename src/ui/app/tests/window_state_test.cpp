/*
 * Checks how a window's placement is loaded from and saved to a file under `.kavel`, how a live
 * window becomes such a record, and how workspace paths are stored and displayed. Loading and
 * capturing share one rule: a width below 880 or a height below 620 is raised to that minimum,
 * while the position is kept. The file tests use their own temporary folders, but the path test
 * changes the shared workspace path and leaves it changed.
 */
#include "ui/app/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ui_fixture.hpp"

namespace ui::app {
namespace {

namespace fs = std::filesystem;

// Writes raw text without going through `save_window_state`, so a test can supply broken files.
// Until `write` is called there is no `.kavel` folder at all.
struct Folder {
  testkit::TempDir dir{"kavel-win"};
  // Must stay below `dir`: members are initialised in declaration order, and this one reads it.
  fs::path root = dir.path();
  void write(const std::string& text) const {
    fs::create_directories(root / ".kavel");
    std::ofstream(root / ".kavel" / "window.local.toml") << text;
  }
};

TEST(WindowStateFile, LoadsRaisesSmallSizesAndRefusesIncompleteFiles) {
  struct Case {
    std::string text;
    std::optional<WindowState> expected;
  };
  // A missing theme means Light, but an unknown one such as "Blue" rejects the whole file, as does
  // a missing `maximized`.
  const Case cases[] = {
      {"x = 10.0\ny = 20.0\nwidth = 500.0\nheight = 400.0\nmaximized = false\n",
       WindowState{10, 20, 880, 620, false, Theme::Light}},
      {"x = -300.0\ny = 0.0\nwidth = 2000.0\nheight = 900.0\nmaximized = true\ntheme = \"Dark\"\n",
       WindowState{-300, 0, 2000, 900, true, Theme::Dark}},
      {"x = 1.0\ny = 2.0\nwidth = 900.0\nheight = 700.0\n", std::nullopt},
      {"x = 1.0\ny = 2.0\nwidth = 900.0\nheight = 700.0\nmaximized = false\ntheme = \"Blue\"\n", std::nullopt},
      {"x = = 1", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's file from being read by the next.
    Folder folder;
    folder.write(c.text);
    EXPECT_EQ(app::load_window_state(folder.root), c.expected) << c.text;
  }
  Folder empty;
  EXPECT_EQ(app::load_window_state(empty.root), std::nullopt);
}

TEST(WindowStateFile, SaveCreatesTheFolderAndRoundTrips) {
  Folder folder;
  // The size of 100 by 100 comes back as 880 by 620, so only position, flag and theme return as
  // saved.
  app::save_window_state(folder.root, WindowState{5, 6, 100, 100, false, Theme::Dark});
  EXPECT_EQ(app::load_window_state(folder.root), (WindowState{5, 6, 880, 620, false, Theme::Dark}));
  app::save_window_state(folder.root / "missing" / "deeper", WindowState{});  // swallowed, creates nothing harmful
}

TEST(WindowCapture, MinimisedMaximisedAndScaledWindows) {
  // Its position and theme differ from the fallbacks (0, 0 and Light), so each result shows which
  // source was used.
  const WindowState saved{40, 50, 1000, 700, false, Theme::Dark};
  // Minimised: the saved record, or nothing at all.
  EXPECT_EQ(capture_window_state({0, 0, 0, 600, 1, false}, std::nullopt), std::nullopt);
  // One zero side is enough to count as minimised.
  EXPECT_EQ(capture_window_state({0, 0, 800, 0, 1, false}, saved), saved);
  // Maximised: the last normal placement survives.
  EXPECT_EQ(capture_window_state({0, 0, 2560, 1440, 1, true}, std::nullopt),
            (WindowState{0, 0, 1200, 860, true, Theme::Light}));
  EXPECT_EQ(capture_window_state({0, 0, 2560, 1440, 1, true}, saved), (WindowState{40, 50, 1000, 700, true, Theme::Dark}));
  // Scale 1.5: physical pixels become logical ones; the theme carries over.
  EXPECT_EQ(capture_window_state({300, 150, 1500, 1200, 1.5, false}, saved),
            (WindowState{200, 100, 1000, 800, false, Theme::Dark}));
  // With the last flag false, the position comes from the saved record, 40 and 50, instead of the
  // measured 0 and 0.
  EXPECT_EQ(capture_window_state({0, 0, 1000, 700, 1, false, false}, saved),
            (WindowState{40, 50, 1000, 700, false, Theme::Dark}));
  // A negative x is valid and is kept, while 600 by 400 is raised to the minimum.
  EXPECT_EQ(capture_window_state({-1920, 10, 600, 400, 1, false}, std::nullopt),
            (WindowState{-1920, 10, 880, 620, false, Theme::Light}));
}

TEST(WorkspacePath, VerbatimPrefixesAndDisplayText) {
  set_dashboard_workspace("\\\\?\\C:\\work\\proj");
  EXPECT_EQ(workspace_path(), fs::path("C:\\work\\proj"));
  set_dashboard_workspace("\\\\?\\UNC\\server\\share\\proj");
  // Only the drive form loses its prefix when stored; the UNC form keeps it, and `display_path`
  // shortens it for showing.
  EXPECT_EQ(workspace_path(), fs::path("\\\\?\\UNC\\server\\share\\proj"));
  EXPECT_EQ(display_path("\\\\?\\UNC\\server\\share\\proj"), "\\\\server\\share\\proj");
  EXPECT_EQ(display_path("\\\\?\\C:\\x"), "C:\\x");
  EXPECT_EQ(display_path("\\\\?\\"), "");
  EXPECT_EQ(display_path("/home/a/proj"), "/home/a/proj");
}

}  // namespace
}  // namespace ui::app
