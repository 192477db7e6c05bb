/*
 * Pins down the exact TOML text, error messages and save rules of the small state files kept under
 * a workspace's `.kavel` folder, plus the per-user project library. The first tests work on text
 * alone: tables of inputs go through `read_as` and are compared with "ok" or a full message, then
 * writers are compared byte for byte with golden text. The fixture tests repeat this through real
 * files, covering load results, refused overwrites and the environment variables that choose the
 * data folder. The last tests edit values in memory and check ids, link keys and remotes. A
 * changed message or key order in the store code shows up here as a failure.
 */
#include "model/store/local_files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/fs.hpp"
#include "record_cases.hpp"

namespace model::store {
namespace {

using testing::outcome;
using testing::read_as;
using toml::Path;

// Gives each test its own new folder as `root_`, standing for a workspace, and deletes it with its
// contents afterwards. Tests therefore start with no `.kavel` folder and can't see each other's
// files.
class LocalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the trailing X characters in place, so the name has to be a writable
    // array and not a pointer to a literal.
    char name[] = "/tmp/kavel-local-files-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Creates the parent folders before writing, so a test can place a file in a folder that doesn't
  // exist yet. A failed ASSERT here leaves only this helper; the calling test carries on with the
  // failure recorded.
  void put(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(core::write_file_atomic(file, text));
  }
  // Turns a failed read into a marker text that equals no expected content in these tests. A
  // missing file thus differs from an empty one, which gives "".
  std::string contents(const std::filesystem::path& file) {
    auto text = core::read_file(file);
    return text ? *text : "<unreadable>";
  }

  std::filesystem::path root_;
};

// ---- window state ---------------------------------------------------------------

TEST(WindowState, ReadsNumbersBooleansAndCapitalisedThemes) {
  struct Case {
    const char* name;
    const char* text;
    std::string expected;
  };
  // The first five fields are required, while `theme` may be left out. A theme is matched with its
  // exact capitals, and the table form `{Dark = {}}` is taken as well as the string. Unknown keys
  // are skipped, but a repeated key is refused, and that is reported ahead of the fields that text
  // also lacks.
  const Case cases[] = {
      {"five keys", "x = 1\ny = 2\nwidth = 960\nheight = 600.5\nmaximized = false\n", "ok"},
      {"no maximized", "x = 1\ny = 2\nwidth = 960\nheight = 600\n", "missing field `maximized`"},
      {"no x", "y = 2\nwidth = 960\nheight = 600\nmaximized = true\n", "missing field `x`"},
      {"quoted width", "x = 1\ny = 2\nwidth = \"960\"\nheight = 600\nmaximized = false\n",
       "invalid type: string \"960\", expected f64 in width"},
      {"maximized number", "x = 1\ny = 2\nwidth = 9\nheight = 6\nmaximized = 1\n",
       "invalid type: integer `1`, expected a boolean in maximized"},
      {"lower-case theme", "x = 1\ny = 2\nwidth = 9\nheight = 6\nmaximized = false\ntheme = \"dark\"\n",
       "unknown variant `dark`, expected `Light` or `Dark` in theme"},
      {"upper-case theme", "x = 1\ny = 2\nwidth = 9\nheight = 6\nmaximized = false\ntheme = \"DARK\"\n",
       "unknown variant `DARK`, expected `Light` or `Dark` in theme"},
      {"theme table", "x = 1\ny = 2\nwidth = 9\nheight = 6\nmaximized = false\ntheme = {Dark = {}}\n", "ok"},
      {"extra key", "x = 1\ny = 2\nwidth = 9\nheight = 6\nmaximized = false\nzoom = 2\n", "ok"},
      {"repeated key", "x = 1\nx = 2\n", "duplicate key `x` in document root"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_as<WindowState>(c.text, Path::Document)), c.expected) << c.name;
  // A record can also be given as an array, its fields taken by position. Four values end before
  // the required `maximized`, so the read fails; the message gives the full count of 6 although
  // five values are enough.
  EXPECT_EQ(outcome(read_as<WindowState>("w = [1, 2, 3, 4]", Path::Document, "w")),
            "invalid length 4, expected struct WindowState with 6 elements");
  // The fifth value fills `maximized`, and the absent sixth leaves the theme at its default,
  // `Light`.
  auto five = read_as<WindowState>("w = [1, 2, 3, 4, true]", Path::Document, "w");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->theme, Theme::Light);
}

TEST(WindowState, GoldenTextWithFloatsAndTheme) {
  // Integers are accepted for the float fields and come back out with a decimal point: `y = 0` is
  // written as `0.0` and `width = 960` as `960.0`. The theme missing from the input is written out
  // as "Light".
  auto state = toml::parse_record<WindowState>("x = -7.5\ny = 0\nwidth = 960\nheight = 600.25\nmaximized = true\n");
  ASSERT_TRUE(state);
  const std::string text = write_window_state(*state);
  EXPECT_EQ(text, "x = -7.5\ny = 0.0\nwidth = 960.0\nheight = 600.25\nmaximized = true\ntheme = \"Light\"\n");
  testing::expect_text_round_trip<WindowState>(text, toml::Layout::Compact);

  // Covers the floats that have special spellings in TOML; negative zero must keep its sign. Only
  // the text is compared, since NaN never equals itself and a record holding it would not compare
  // equal after a round trip.
  WindowState odd{std::numeric_limits<double>::quiet_NaN(), -0.0, std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity(), false, Theme::Dark};
  EXPECT_EQ(write_window_state(odd), "x = nan\ny = -0.0\nwidth = inf\nheight = -inf\nmaximized = false\ntheme = \"Dark\"\n");
}

// ---- current person -----------------------------------------------------------------

TEST(CurrentPersonFile, ReadsAnythingTextualAndWritesOneLine) {
  struct Case {
    const char* text;
    std::string expected;
    std::string user_id;
  };
  // A missing `user_id` reads as an empty string, not as an error. The spaces in " Bob " survive
  // the read; trimming happens later, in `current_person_id`.
  const Case cases[] = {
      {"", "ok", ""},
      {"user_id = \"\"\n", "ok", ""},
      {"user_id = \" Bob \"\nother = 1\n", "ok", " Bob "},
      {"user_id = 5\n", "invalid type: integer `5`, expected a string in user_id", ""},
  };
  for (const auto& c : cases) {
    auto r = read_as<CurrentPersonFile>(c.text, Path::Document);
    EXPECT_EQ(outcome(r), c.expected) << c.text;
    // The row with a number for `user_id` yields no record, so its id column is not looked at.
    if (r) {
      EXPECT_EQ(r->user_id, c.user_id) << c.text;
    }
  }
  EXPECT_EQ(write_current_person({"alice"}), "user_id = \"alice\"\n");
}

// ---- linked projects and local paths ------------------------------------------------

TEST(LinkedProjects, ReadsAndRefuses) {
  struct Case {
    const char* name;
    const char* text;
    std::string expected;
  };
  // `key` and `label` are required and the other three fields optional, but only in table form. As
  // an array the record needs five values, so four are refused even though the missing one is
  // optional by name; a sixth is ignored. This differs from the window state, where a trailing
  // value may be dropped.
  const Case cases[] = {
      {"empty", "", "ok"},
      {"empty list", "projects = []", "ok"},
      {"two keys", "[[projects]]\nkey = \"api\"\nlabel = \"API\"\n", "ok"},
      {"no label", "[[projects]]\nkey = \"api\"\n", "missing field `label` in projects"},
      {"label number", "[[projects]]\nkey = \"api\"\nlabel = 3\n", "invalid type: integer `3`, expected a string in projects.label"},
      {"five strings", "projects = [[\"k\", \"l\", \"h\", \"r\", \"p\"]]", "ok"},
      {"four strings", "projects = [[\"k\", \"l\", \"h\", \"r\"]]",
       "invalid length 4, expected struct LinkedProject with 5 elements in projects"},
      {"six strings", "projects = [[\"k\", \"l\", \"h\", \"r\", \"p\", \"x\"]]", "ok"},
      {"unknown root table skipped", "[[paths]]\nkey = \"a\"\npath = {}\n", "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(read_as<LinkedProjectRegistry>(c.text, Path::Document)), c.expected) << c.name;

  struct PathCase {
    const char* name;
    const char* text;
    std::string expected;
  };
  // Both fields are required in either form. A path has its own wording, "expected path string",
  // where plain text fields say "a string".
  const PathCase paths[] = {
      {"empty", "", "ok"},
      {"entry", "[[paths]]\nkey = \"a\"\npath = \"/src/a\"\n", "ok"},
      {"no path", "[[paths]]\nkey = \"a\"\n", "missing field `path` in paths"},
      {"path a table", "[[paths]]\nkey = \"a\"\npath = {}\n", "invalid type: map, expected path string in paths.path"},
      {"one element", "paths = [[\"a\"]]", "invalid length 1, expected struct LocalPath with 2 elements in paths"},
  };
  for (const auto& c : paths)
    EXPECT_EQ(outcome(read_as<LocalResolutionMap>(c.text, Path::Document)), c.expected) << c.name;
}

TEST(LinkedProjects, GoldenTextsAndByteRoundTrips) {
  LinkedProjectRegistry registry;
  EXPECT_EQ(write_linked_projects(registry), "projects = []\n");
  // An optional field set to "" and one not set are different values. The first entry's empty repo
  // is written as `repo = ""`, while the second entry's three unset fields leave no line at all.
  // Merging the two cases would break the round trip below.
  registry.projects = {{"api", "API", "hint", "", "p-1"}, {"web", "Web", std::nullopt, std::nullopt, std::nullopt}};
  const std::string text = write_linked_projects(registry);
  EXPECT_EQ(text,
            "[[projects]]\nkey = \"api\"\nlabel = \"API\"\nportable_hint = \"hint\"\nrepo = \"\"\nproject_id = \"p-1\"\n"
            "\n[[projects]]\nkey = \"web\"\nlabel = \"Web\"\n");
  testing::expect_text_round_trip<LinkedProjectRegistry>(text, toml::Layout::Pretty);

  LocalResolutionMap map;
  // This writer returns a result that must be unwrapped, because a path can hold bytes that TOML
  // text cannot carry. `write_linked_projects` has no path field and returns the text directly.
  EXPECT_EQ(write_local_resolution_map(map).value(), "paths = []\n");
  // The doubled backslashes are C++ escapes for single ones. A path with backslashes is written in
  // single quotes, where TOML takes them literally, while the plain path keeps double quotes.
  // Reading back must give both the same map and the same bytes.
  map.paths = {{"api", "C:\\Users\\Zoë\\my api"}, {"web", "/home/u/web"}};
  const std::string paths = write_local_resolution_map(map).value();
  EXPECT_EQ(paths,
            "[[paths]]\nkey = \"api\"\npath = 'C:\\Users\\Zoë\\my api'\n\n[[paths]]\nkey = \"web\"\npath = \"/home/u/web\"\n");
  auto back = read_local_record<LocalResolutionMap>(paths);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, map);
  EXPECT_EQ(write_local_resolution_map(*back).value(), paths);

  // The byte 0xff never occurs in valid UTF-8. One such entry refuses the whole map, even though
  // the two entries before it can be written.
  map.paths.push_back({"bad", std::string("/home/\xff")});
  auto refused = write_local_resolution_map(map);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "path contains invalid UTF-8 characters");
}

// ---- publish watermarks --------------------------------------------------------------

TEST(PublishWatermarks, ReadsAndRefuses) {
  struct Case {
    const char* name;
    const char* text;
    std::string expected;
  };
  // Every top-level table is optional and unknown ones are skipped, so a file with nothing known
  // in it still reads. Inside a watermark `sha` and `at` are required, and a fault in `main` fails
  // the whole read though `store` is valid. Here the array form may stop after two values, leaving
  // `url` unset.
  const Case cases[] = {
      {"empty", "", "ok"},
      {"unknown keys only", "other = 1\n[x]\ny = 2\n", "ok"},
      {"store only", "[store]\nsha = \"abc\"\nat = \"t\"\n", "ok"},
      {"no sha", "[main]\nat = \"t\"\n[store]\nsha = \"a\"\nat = \"t\"\n", "missing field `sha` in main"},
      {"string watermark", "main = \"abc\"\n", "invalid type: string \"abc\", expected struct RefWatermark in main"},
      {"url number", "[main]\nsha = \"a\"\nat = \"t\"\nurl = 1\n", "invalid type: integer `1`, expected a string in main.url"},
      {"array of two", "main = [\"abc\", \"t\"]\n", "ok"},
      {"array of one", "main = [\"abc\"]\n", "invalid length 1, expected struct RefWatermark with 3 elements in main"},
      {"array of four", "main = [\"abc\", \"t\", \"u\", \"x\"]\n", "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(read_as<PublishWatermarks>(c.text, Path::Document)), c.expected) << c.name;
}

TEST(PublishWatermarks, GoldenTexts) {
  // With no watermark set the text is empty, unlike the list files, which write an explicit empty
  // array.
  EXPECT_EQ(write_publish_watermarks({}), "");
  // The unknown key `note` is read past and then lost: reading a file and writing it again keeps
  // only the known fields.
  auto only_store = read_local_record<PublishWatermarks>("[store]\nsha = \"abc\"\nat = \"t\"\nnote = 1\n");
  ASSERT_TRUE(only_store);
  EXPECT_EQ(write_publish_watermarks(*only_store), "[store]\nsha = \"abc\"\nat = \"t\"\n");
  // The array form is accepted on input but written back as a table, so a rewrite can change a
  // file's text without changing its value.
  auto from_array = read_local_record<PublishWatermarks>("main = [\"abc\", \"t\"]\n");
  ASSERT_TRUE(from_array);
  EXPECT_EQ(write_publish_watermarks(*from_array), "[main]\nsha = \"abc\"\nat = \"t\"\n");
  // The three values are `main`, `store` and `store_fetch`, in that order. Empty strings for `url`
  // and `sha` are written out, since only an unset field is left away.
  const PublishWatermarks all{RefWatermark{"m", "t1", "git@host:a.git"}, RefWatermark{"s", "t2", ""},
                              RefWatermark{"", "t3", "https://host/a"}};
  const std::string text = write_publish_watermarks(all);
  EXPECT_EQ(text,
            "[main]\nsha = \"m\"\nat = \"t1\"\nurl = \"git@host:a.git\"\n\n[store]\nsha = \"s\"\nat = \"t2\"\nurl = \"\"\n"
            "\n[store_fetch]\nsha = \"\"\nat = \"t3\"\nurl = \"https://host/a\"\n");
  testing::expect_text_round_trip<PublishWatermarks>(text, toml::Layout::Pretty);
}

// ---- linked-from origins --------------------------------------------------------------

TEST(LinkedFrom, ReadsWritesAndRefusesInvalidPaths) {
  struct Case {
    const char* name;
    const char* text;
    std::string expected;
  };
  // All three fields of an origin are required, so in array form two values are one too few.
  const Case cases[] = {
      {"empty", "", "ok"},
      {"empty list", "origins = []\n", "ok"},
      {"no label", "[[origins]]\nws_path = \"/a\"\nkey = \"a\"\n", "missing field `label` in origins"},
      {"path number", "[[origins]]\nws_path = 1\nkey = \"a\"\nlabel = \"a\"\n",
       "invalid type: integer `1`, expected path string in origins.ws_path"},
      {"origin text", "origins = [\"a\"]\n", "invalid type: string \"a\", expected struct LinkedFromOrigin in origins"},
      {"three strings", "origins = [[\"/a\", \"a\", \"a\"]]\n", "ok"},
      {"two strings", "origins = [[\"/a\", \"a\"]]\n",
       "invalid length 2, expected struct LinkedFromOrigin with 3 elements in origins"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(read_as<LinkedFromRegistry>(c.text, Path::Document)), c.expected) << c.name;

  EXPECT_EQ(write_linked_from({}).value(), "origins = []\n");
  // Reading and writing apply no rules about the content: a relative path stays relative, and two
  // origins may share a key and label. `add_linked_from_origin` is what turns away a path already
  // listed.
  const LinkedFromRegistry reg{{{"/home/u/ws", "ws", "ws"}, {"relative/ws", "ws", "ws"}}};
  const std::string text = write_linked_from(reg).value();
  EXPECT_EQ(text,
            "[[origins]]\nws_path = \"/home/u/ws\"\nkey = \"ws\"\nlabel = \"ws\"\n\n[[origins]]\n"
            "ws_path = \"relative/ws\"\nkey = \"ws\"\nlabel = \"ws\"\n");
  testing::expect_text_round_trip<LinkedFromRegistry>(text, toml::Layout::Pretty);
  // The bytes 0xc0 0x80 are an overlong encoding of the zero character. UTF-8 forbids that form,
  // so the check must do more than look for stray bytes.
  auto bad = write_linked_from({{{std::string("/a/\xc0\x80"), "k", "l"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");
}

// ---- project library ---------------------------------------------------------------------

TEST(ProjectLibrary, ReadsAndRefuses) {
  struct Case {
    const char* name;
    const char* text;
    std::string expected;
  };
  // `last_opened` may be missing or negative but must be an integer: 5.0 is refused, although
  // float fields elsewhere accept integers. With both `path` and `name` missing, `path` is the one
  // reported.
  const Case cases[] = {
      {"empty", "", "ok"},
      {"empty list", "projects = []\n", "ok"},
      {"no last_opened", "[[projects]]\npath = \"/a\"\nname = \"a\"\n", "ok"},
      {"negative time", "[[projects]]\npath = \"/a\"\nname = \"a\"\nlast_opened = -5\n", "ok"},
      {"float time", "[[projects]]\npath = \"/a\"\nname = \"a\"\nlast_opened = 5.0\n",
       "invalid type: floating point `5.0`, expected i64 in projects.last_opened"},
      {"neither path nor name", "[[projects]]\nlast_opened = 1\n", "missing field `path` in projects"},
      {"no name", "[[projects]]\npath = \"/a\"\n", "missing field `name` in projects"},
      {"two values", "projects = [[\"/a\", \"a\"]]\n", "ok"},
      {"one value", "projects = [[\"/a\"]]\n", "invalid length 1, expected struct ProjectEntry with 3 elements in projects"},
      {"projects a table", "[projects]\npath = \"/a\"\n", "invalid type: map, expected a sequence in projects"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_as<ProjectRegistry>(c.text, Path::Document)), c.expected) << c.name;
}

TEST(ProjectLibrary, GoldenTextsAndByteRoundTrip) {
  EXPECT_EQ(write_project_library({}).value(), "projects = []\n");
  // The entry without a time is written with `last_opened = 0`. The two entries for the same path
  // and the empty name are kept as they are, because merging and naming are done by
  // `normalized_library`, not by reading or writing.
  auto lib = read_local_record<ProjectRegistry>(
      "extra = 1\n[[projects]]\npath = \"/w/a\"\nname = \"a\"\n[[projects]]\npath = \"/w/a\"\nname = \"\"\n"
      "last_opened = -5\nnote = 1\n");
  ASSERT_TRUE(lib);
  const std::string text = write_project_library(*lib).value();
  EXPECT_EQ(text,
            "[[projects]]\npath = \"/w/a\"\nname = \"a\"\nlast_opened = 0\n\n[[projects]]\npath = \"/w/a\"\nname = \"\"\n"
            "last_opened = -5\n");
  testing::expect_text_round_trip<ProjectRegistry>(text, toml::Layout::Pretty);
}

// ---- files on disk -------------------------------------------------------------------------

TEST_F(LocalFilesTest, PathsOfTheLocalFiles) {
  EXPECT_EQ(window_state_path(root_), root_ / ".kavel/window.local.toml");
  EXPECT_EQ(current_person_path(root_), root_ / ".kavel/current-person.local.toml");
  // The next two file names differ only in `.local`, and mixing them up may go unnoticed: a file
  // holding only `[[paths]]` reads as an empty project registry without an error.
  EXPECT_EQ(linked_projects_path(root_), root_ / ".kavel/linked-projects.toml");
  EXPECT_EQ(local_paths_path(root_), root_ / ".kavel/linked-projects.local.toml");
  EXPECT_EQ(publish_watermarks_path(root_), root_ / ".kavel/publish-watermark.local.toml");
  EXPECT_EQ(linked_from_path(root_), root_ / ".kavel/linked-from.local.toml");
}

TEST_F(LocalFilesTest, LoadTreatsMissingAndBadFilesAsEmptyAndSaysWhy) {
  const auto file = linked_projects_path(root_);
  // A missing file and a bad one both give an empty value with `present` false. Only `problem`
  // tells them apart, so a caller that ignores it would take a broken file for one that was never
  // written.
  auto missing = load_linked_projects(file);
  EXPECT_FALSE(missing.present);
  EXPECT_FALSE(missing.problem);
  EXPECT_TRUE(missing.value.projects.empty());

  put(file, "[[projects]]\nkey = \"api\"\n");
  auto bad = load_linked_projects(file);
  EXPECT_FALSE(bad.present);
  ASSERT_TRUE(bad.problem);
  // The position is the start of the `[[projects]]` entry that lacks the field, not the place
  // where the field should stand.
  EXPECT_EQ(one_line_reason(bad.problem->message), "line 1, column 1: missing field `label`");
  EXPECT_TRUE(bad.value.projects.empty());

  put(file, "[[projects]]\nkey = \"api\"\nlabel = \"API\"\n");
  auto good = load_linked_projects(file);
  EXPECT_TRUE(good.present);
  EXPECT_EQ(good.value.projects.size(), 1u);
}

TEST_F(LocalFilesTest, ReadEditWriteFilesAreNeverOverwrittenWhileUnreadable) {
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string bad_text;
    // The five save functions take different value types, so each is wrapped to take just the file
    // and save an empty value. That value is valid in itself; a refusal can come only from what is
    // already on disk.
    std::function<core::Status(const std::filesystem::path&)> save;
  };
  // The bad texts fail for different reasons: missing fields, a number in place of a list or a
  // path, and an array that is never closed. Any of them must block the save.
  const Case cases[] = {
      {"linked projects", linked_projects_path(root_), "[[projects]]\nkey = \"api\"\n",
       [](const auto& f) { return save_linked_projects(f, {}); }},
      {"local paths", local_paths_path(root_), "paths = 3\n", [](const auto& f) { return save_local_paths(f, {}); }},
      {"watermarks", publish_watermarks_path(root_), "[main]\nat = \"t\"\n",
       [](const auto& f) { return save_publish_watermarks(f, {}); }},
      {"origins", linked_from_path(root_), "origins = [\n", [](const auto& f) { return save_linked_from(f, {}); }},
      {"library", root_ / "data/projects.toml", "[[projects]]\npath = 1\n",
       [](const auto& f) { return save_project_library(f, {}); }},
  };
  for (const auto& c : cases) {
    put(c.file, c.bad_text);
    auto status = c.save(c.file);
    ASSERT_FALSE(status) << c.name;
    // The reason in the brackets varies from row to row, so only the text around it is compared
    // here. The whole message is compared once, after the loop.
    EXPECT_TRUE(status.error().message.starts_with("Refusing to overwrite '" + c.file.string() +
                                                   "': its content does not read ("))
        << status.error().message;
    EXPECT_TRUE(status.error().message.ends_with("). Fix or remove the file first.")) << status.error().message;
    // The refusal has to come before anything is written, so the old bytes must still be there.
    EXPECT_EQ(contents(c.file), c.bad_text) << c.name;
    // Once the file is gone (or mended) the save goes through.
    std::filesystem::remove(c.file);
    EXPECT_TRUE(c.save(c.file)) << c.name;
    EXPECT_TRUE(std::filesystem::exists(c.file)) << c.name;
  }
  put(linked_projects_path(root_), "[[projects]]\nkey = \"api\"\n");
  EXPECT_EQ(save_linked_projects(linked_projects_path(root_), {}).error().message,
            "Refusing to overwrite '" + linked_projects_path(root_).string() +
                "': its content does not read (line 1, column 1: missing field `label`). Fix or remove the file first.");
}

TEST_F(LocalFilesTest, SavesWriteTheGoldenTextAndReadBackEqual) {
  const LinkedProjectRegistry registry{{{"api", "API", std::nullopt, "git@host:api.git", std::nullopt}}};
  // Nothing has created `.kavel` in this test yet, so the save must make the folder itself.
  ASSERT_TRUE(save_linked_projects(linked_projects_path(root_), registry));
  EXPECT_EQ(contents(linked_projects_path(root_)),
            "[[projects]]\nkey = \"api\"\nlabel = \"API\"\nrepo = \"git@host:api.git\"\n");
  EXPECT_EQ(load_linked_projects(linked_projects_path(root_)).value, registry);

  // A valid file is replaced.
  ASSERT_TRUE(save_linked_projects(linked_projects_path(root_), {}));
  EXPECT_EQ(contents(linked_projects_path(root_)), "projects = []\n");

  // Whole-value files replace even an unreadable file.
  put(window_state_path(root_), "x = \"broken\"\n");
  ASSERT_TRUE(save_window_state(window_state_path(root_), {10, 20, 800, 600, false, Theme::Dark}));
  EXPECT_EQ(contents(window_state_path(root_)),
            "x = 10.0\ny = 20.0\nwidth = 800.0\nheight = 600.0\nmaximized = false\ntheme = \"Dark\"\n");
  ASSERT_TRUE(save_current_person_file(current_person_path(root_), {"alice"}));
  EXPECT_EQ(contents(current_person_path(root_)), "user_id = \"alice\"\n");
  EXPECT_EQ(load_current_person_file(current_person_path(root_)).value.user_id, "alice");

  // An empty watermark value is an empty file, which reads back as no watermark.
  ASSERT_TRUE(save_publish_watermarks(publish_watermarks_path(root_), {}));
  // `present` is true for this empty file: it says that a file was read, not that it holds any
  // value.
  EXPECT_EQ(contents(publish_watermarks_path(root_)), "");
  auto none = load_publish_watermarks(publish_watermarks_path(root_));
  EXPECT_TRUE(none.present);
  EXPECT_EQ(none.value, PublishWatermarks{});

  // A path that cannot be written leaves the old file alone.
  const LinkedFromRegistry good{{{"/w/a", "a", "a"}}};
  ASSERT_TRUE(save_linked_from(linked_from_path(root_), good));
  // The path is refused while the text is being made, so the file from the save before it must
  // still load as `good`.
  auto refused = save_linked_from(linked_from_path(root_), {{{std::string("/w/\xff"), "b", "b"}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(load_linked_from(linked_from_path(root_)).value, good);
}

TEST_F(LocalFilesTest, DataFolderFollowsTheEnvironment) {
  struct Case {
    const char* data_dir;  // nullptr: unset
    const char* data_home;
    std::string expected;
  };
  // `KAVEL_DATA_DIR` wins and is used as it is, with only the file name added. Under
  // `XDG_DATA_HOME` the folder `kavel/data` comes in between. An empty `KAVEL_DATA_DIR` counts as
  // unset, so the second and third rows give the same path.
  const Case cases[] = {
      {"/srv/kavel-data", "/xdg-data", "/srv/kavel-data/projects.toml"},
      {"", "/xdg-data", "/xdg-data/kavel/data/projects.toml"},
      {nullptr, "/xdg-data", "/xdg-data/kavel/data/projects.toml"},
  };
  for (const auto& c : cases) {
    if (c.data_dir) setenv("KAVEL_DATA_DIR", c.data_dir, 1);
    else unsetenv("KAVEL_DATA_DIR");
    setenv("XDG_DATA_HOME", c.data_home, 1);
    auto path = project_library_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->string(), c.expected);
  }
  // With neither variable the local data folder is ~/.local/share.
  unsetenv("KAVEL_DATA_DIR");
  unsetenv("XDG_DATA_HOME");
  // Pointing HOME at the test folder makes the fallback path predictable, whoever runs the test.
  setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(per_user_data_dir(), root_ / ".local/share/kavel/data");

  // The library round-trips through its real file in that folder.
  setenv("KAVEL_DATA_DIR", (root_ / "data").c_str(), 1);
  const ProjectRegistry lib{{{"/w/a", "a", 1700000000}}};
  // `root_/data` does not exist at this point either, so the library save also has to create its
  // folder.
  ASSERT_TRUE(save_project_library(*project_library_path(), lib));
  EXPECT_EQ(contents(root_ / "data/projects.toml"),
            "[[projects]]\npath = \"/w/a\"\nname = \"a\"\nlast_opened = 1700000000\n");
  EXPECT_EQ(load_project_library(*project_library_path()).value, lib);
}

}  // namespace
}  // namespace model::store

namespace model::store {
namespace {

TEST_F(LocalFilesTest, LocalPathsAndOriginsKeepOneEntryEach) {
  // Keys are compared with case, so "API" is a different entry and "Api" finds none. With "api"
  // listed twice, a lookup returns the first, `/a1`.
  LocalResolutionMap map{{{"api", "/a1"}, {"API", "/b"}, {"api", "/a2"}}};
  ASSERT_NE(local_path_for(map, "api"), nullptr);
  EXPECT_EQ(local_path_for(map, "api")->path, "/a1");
  EXPECT_EQ(local_path_for(map, "Api"), nullptr);
  // Setting a key leaves one entry for it, placed last: `/a1` and `/a2` both go and `/a3` follows
  // the untouched "API".
  set_local_path(map, "api", "/a3");
  EXPECT_EQ(map, (LocalResolutionMap{{{"API", "/b"}, {"api", "/a3"}}}));

  LinkedFromRegistry origins{{{"/w/one", "one", "one"}}};
  // An origin is identified by its path alone. Adding a known path returns false and leaves the
  // stored key and label unchanged, so "other" does not appear in the final list.
  EXPECT_FALSE(add_linked_from_origin(origins, {"/w/one", "other", "other"}));
  EXPECT_TRUE(add_linked_from_origin(origins, {"/w/two", "two", "two"}));
  EXPECT_TRUE(add_linked_from_origin(origins, {"/w/three", "three", "three"}));
  // Returns how many origins were removed, 0 when none has that path. The remaining ones keep
  // their order.
  EXPECT_EQ(remove_linked_from_origins(origins, "/w/two"), 1u);
  EXPECT_EQ(remove_linked_from_origins(origins, "/w/none"), 0u);
  EXPECT_EQ(origins, (LinkedFromRegistry{{{"/w/one", "one", "one"}, {"/w/three", "three", "three"}}}));
}

TEST_F(LocalFilesTest, LibraryMergesEqualPathsAndAppendsNewWorkspaces) {
  std::filesystem::create_directories(root_ / "ws" / "alpha");
  // `canonical` needs an existing folder, hence the creation first. It also resolves symbolic
  // links in the temporary path, so the expected entries match the stored form on systems where
  // that folder is a link.
  const auto alpha = std::filesystem::canonical(root_ / "ws" / "alpha");
  const auto dotted = root_ / "ws" / "." / "alpha";
  // The second, fourth and fifth entries name one folder, and merge at the place of the first of
  // them. The latest time, 10, wins; "old" and "new" tie on it and the later entry's name is
  // taken. "beta" comes from the last part of its path because its name is empty. The `/gone`
  // folders don't exist, yet their entries stay.
  ProjectRegistry lib{{{"/gone/beta", "", 5},
                       {dotted, "old", 10},
                       {"/gone/gamma", "gamma", 1},
                       {alpha, "new", 10},
                       {alpha, "older", 3}}};
  EXPECT_EQ(normalized_library(lib),
            (ProjectRegistry{{{"/gone/beta", "beta", 5}, {alpha, "new", 10}, {"/gone/gamma", "gamma", 1}}}));

  ProjectRegistry opened = normalized_library(lib);
  // The dotted path finds the existing alpha entry, whose time goes from 10 to 99 while its name
  // stays "new". The `ws` folder is not listed yet, so it is appended under its canonical path and
  // folder name, making four entries.
  record_opened_project(opened, dotted, 99);
  record_opened_project(opened, root_ / "ws", 100);
  ASSERT_EQ(opened.projects.size(), 4u);
  EXPECT_EQ(opened.projects[1], (ProjectEntry{alpha, "new", 99}));
  EXPECT_EQ(opened.projects[3], (ProjectEntry{std::filesystem::canonical(root_ / "ws"), "ws", 100}));
  // The root has no last part to take a name from, so its whole path is used. A trailing slash
  // must not produce an empty name.
  EXPECT_EQ(library_entry_name("/"), "/");
  EXPECT_EQ(library_entry_name("/w/a/"), "a");
}

}  // namespace
}  // namespace model::store

namespace model::store {
namespace {

TEST(LocalFileValues, CurrentPersonKeysAndRemotes) {
  // Blanks and tabs around the id are dropped. If nothing is left there is no current person,
  // which is not the same as a person with an empty id.
  EXPECT_EQ(current_person_id({"  Bob \t"}), "Bob");
  EXPECT_EQ(current_person_id({"   "}), std::nullopt);
  EXPECT_EQ(current_person_id({""}), std::nullopt);
  // Deriving a key lower-cases the name and turns underscores and spaces into hyphens. Checking a
  // key changes nothing: `api-2_x` below keeps its underscore.
  EXPECT_EQ(derive_link_key("My_Project Docs"), "my-project-docs");

  struct Case {
    // Holds the returned value for accepted input and the full error message for refused input;
    // the loops below compare whichever one comes back.
    const char* value;
    std::string expected;
  };
  const Case keys[] = {
      {"api-2_x", "api-2_x"},
      {"", "Link key '' must use letters, digits, hyphens and underscores only."},
      {"../x", "Link key '../x' must use letters, digits, hyphens and underscores only."},
      {"a b", "Link key 'a b' must use letters, digits, hyphens and underscores only."},
  };
  for (const auto& c : keys) {
    auto r = checked_link_key(c.value);
    EXPECT_EQ(r ? *r : r.error().message, c.expected) << c.value;
  }
  // Git reads a leading dash as an option, and `ext::` or `fd::` as a transport helper, where
  // `ext` runs a command. These are refused in any case, as "FD::3" shows, along with line breaks
  // and empty text. The single colon in `git@host:team/api.git` is the ordinary SSH form and
  // passes, as does a plain local path.
  const Case remotes[] = {
      {"git@host:team/api.git", "git@host:team/api.git"},
      {"https://host/team/api.git", "https://host/team/api.git"},
      {"/srv/git/api.git", "/srv/git/api.git"},
      {"--upload-pack=touch /tmp/x", "Linked project remote '--upload-pack=touch /tmp/x' cannot be used as a git remote."},
      {"ext::sh -c touch% /tmp/x", "Linked project remote 'ext::sh -c touch% /tmp/x' cannot be used as a git remote."},
      {"FD::3", "Linked project remote 'FD::3' cannot be used as a git remote."},
      {"https://host/a\nb", "Linked project remote 'https://host/a\nb' cannot be used as a git remote."},
      {"", "Linked project remote '' cannot be used as a git remote."},
  };
  for (const auto& c : remotes) {
    auto r = checked_link_remote(c.value);
    EXPECT_EQ(r ? *r : r.error().message, c.expected) << c.value;
  }
}

}  // namespace
}  // namespace model::store
