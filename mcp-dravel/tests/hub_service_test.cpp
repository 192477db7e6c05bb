// The hub service: the service host's configuration, the user unit, the
// Windows task definition and the readers of schtasks output.
#include <gtest/gtest.h>

#include "adapters_support.hpp"
#include "mcp_dravel/hub_service.hpp"

namespace {

using namespace mcp_dravel;
using adapters_test::read;
using adapters_test::write;
namespace fs = std::filesystem;

// Expected outputs are read from the source tree through a compiled-in path, so the comparison
// does not depend on the directory the test is run from.
fs::path golden(std::string_view name) { return fs::path(KAVEL_TEST_SOURCE_DIR) / "tests" / "golden" / "hub_service" / name; }

HubServiceSpec kavel_spec() { return HubServiceSpec{"kavel", "Kavel MCP hub (loopback HTTP)", {}, {}}; }

TEST(ServiceConfig, WrittenInTheHostsLayout) {
  // The whole text is compared, so indentation and the missing final newline are part of the
  // format. An empty list stays on one line as [], while a filled one takes a line per element.
  auto empty = write_service_config({"/opt/kavel/kavel", {"serve", "--port", "7977"}, "/home/u", {}});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty,
            "{\n  \"executable\": \"/opt/kavel/kavel\",\n  \"arguments\": [\n    \"serve\",\n    \"--port\",\n"
            "    \"7977\"\n  ],\n  \"working_directory\": \"/home/u\",\n  \"environment\": []\n}");
  // Each variable is written as a two-element array, name then value, rather than as an object
  // member. Quotes inside the value are escaped as JSON requires.
  auto with_env = write_service_config({"/e", {}, "/w", {{"SSH_AUTH_SOCK", "/tmp/a \"b\""}}});
  ASSERT_TRUE(with_env);
  EXPECT_EQ(*with_env,
            "{\n  \"executable\": \"/e\",\n  \"arguments\": [],\n  \"working_directory\": \"/w\",\n"
            "  \"environment\": [\n    [\n      \"SSH_AUTH_SOCK\",\n      \"/tmp/a \\\"b\\\"\"\n    ]\n  ]\n}");
}

TEST(ServiceConfig, ValidationInOrderAndNamesBeforeValues) {
  // The length is passed explicitly because construction from the bare literal would stop at the
  // NUL and give just "a".
  const std::string nul("a\0b", 3);
  // Each row gives the first problem found. With both executable and working directory empty, the
  // executable is reported. In the row with two variables, the NUL in the value of OK comes first
  // in the list, yet the second entry's bad name is reported, so names are checked across the list
  // before values.
  const std::vector<std::pair<WindowsServiceHostConfig, std::optional<std::string>>> cases = {
      {{"/e", {}, "/w", {}}, std::nullopt},
      {{"", {}, "", {}}, "service executable is empty"},
      {{"/e", {}, "", {}}, "service working directory is empty"},
      {{"/e", {}, "/w", {{"", "v"}}}, "invalid service environment key \"\""},
      {{"/e", {}, "/w", {{"A=B", "v"}}}, "invalid service environment key \"A=B\""},
      {{"/e", {}, "/w", {{"OK", nul}, {nul, "v"}}}, "invalid service environment key \"a\\0b\""},
      {{"/e", {}, "/w", {{"OK", nul}}}, "service environment value contains NUL"},
  };
  for (const auto& [config, problem] : cases) {
    EXPECT_EQ(validate_service_config(config), problem);
    auto written = write_service_config(config);
    // The writer must fail exactly when the validator finds a problem, and with the same message,
    // so an invalid configuration is not written out.
    EXPECT_EQ(written.has_value(), !problem.has_value());
    if (problem && !written) {
      EXPECT_EQ(written.error().message, *problem);
    }
  }
}

TEST(ServiceUnit, RunsStavikOnTheConfiguration) {
  HubServiceSpec spec = kavel_spec();
  spec.runtime_environment = {{"SSH_AUTH_SOCK", "ssh/agent.sock"}};
  // The space in the program's folder makes this path depend on quoting in the command line of the
  // unit.
  auto unit = render_service_unit(spec, "/opt/kavel bin/stavik", "/home/u/.config/kavel/kavel-serve.json");
  ASSERT_TRUE(unit) << unit.error().message;
  EXPECT_EQ(*unit, read(golden("kavel-serve.service")));
}

TEST(ServiceUnit, QuotesWhatTheUnitFileWouldReadAsSyntax) {
  HubServiceSpec spec{"kavel", "100% hub", {}, {}};
  // In a unit file % starts a specifier and $ a variable, so both are doubled in the command,
  // while quotes and backslashes get a backslash. The description shows the % rule alone: "100%
  // hub" becomes "100%% hub".
  auto unit = render_service_unit(spec, "/a\"b\\c/$HOME/%h/stavik", "/c.json");
  ASSERT_TRUE(unit);
  EXPECT_NE(unit->find("Description=100%% hub\n"), std::string::npos) << *unit;
  EXPECT_NE(unit->find("ExecStart=\"/a\\\"b\\\\c/$$HOME/%%h/stavik\" \"/c.json\"\n"), std::string::npos) << *unit;
  // A line break would end the directive and let the rest of the path be read as a new one. It is
  // refused rather than escaped, and the message shows it as \n to stay on one line.
  auto refused = render_service_unit(spec, "/a\nExecStartPre=/bin/evil", "/c.json");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "cannot name \"/a\\nExecStartPre=/bin/evil\" in a unit file");
  EXPECT_FALSE(render_service_unit(HubServiceSpec{"kavel", "two\nlines", {}, {}}, "/s", "/c"));
}

TEST(ServiceNames, DerivedFromTheApp) {
  // The same app yields two names: one with a .service suffix and no folder, and a task path that
  // begins at the root folder with a backslash.
  EXPECT_EQ(hub_task_name(kavel_spec()), "kavel-serve.service");
  EXPECT_EQ(hub_task_path(kavel_spec()), "\\kavel-serve");
  // The service host is looked for beside the given program, while the configuration goes into a
  // folder named after the app. Just the last parts of the configuration and unit paths are
  // compared, since their base depends on the user's environment.
  auto paths = hub_service_paths("lorvex", "/opt/bin/lorvex");
  EXPECT_EQ(paths.service_host, "/opt/bin/stavik");
  EXPECT_EQ(paths.config.filename(), "lorvex-serve.json");
  EXPECT_EQ(paths.config.parent_path().filename(), "lorvex");
  EXPECT_EQ(paths.error_log, paths.config.parent_path() / "lorvex-serve.error.log");
  EXPECT_EQ(paths.unit.filename(), "lorvex-serve.service");
}

TEST(ServiceInstall, RefusesWithoutAServiceHostBesideTheProgram) {
  // This test program has no stavik beside it.
  auto installed = install_stavik_task(kavel_spec(), 7977);
  ASSERT_FALSE(installed);
  // The expected path is built from the running executable's real location, which Linux exposes
  // through this link.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(installed.error().message, "hub supervisor is missing at " + (self.parent_path() / "stavik").string() +
                                           "; install stavik beside the kavel binary");
}

TEST(ServiceInstall, EphemeralLocationsAreWarnedAbout) {
  const std::string tail =
      ", which is a build/temporary location \u2014 reinstall kavel and re-run `kavel serve --install-service` so "
      "the service points at the installed binary";
  // Backslashes come out as forward slashes in the message, so the Windows path is recognised and
  // shown in the same form as the others.
  EXPECT_EQ(ephemeral_location_warning("kavel", "C:\\src\\target\\debug\\kavel.exe"),
            "the unit will start C:/src/target/debug/kavel.exe" + tail);
  EXPECT_EQ(ephemeral_location_warning("kavel", "/r/.kavel/worktrees/FIX-01/kavel"),
            "the unit will start /r/.kavel/worktrees/FIX-01/kavel" + tail);
  EXPECT_TRUE(ephemeral_location_warning("kavel", "/tmp/x/kavel"));
  EXPECT_TRUE(ephemeral_location_warning("kavel", "/var/tmp/kavel"));
  EXPECT_FALSE(ephemeral_location_warning("kavel", "/usr/local/bin/kavel"));
  // The worktree marker depends on the app: a worktrees folder under .kavel is temporary for
  // kavel, but one under .lorvex is not.
  EXPECT_FALSE(ephemeral_location_warning("kavel", "/home/u/.lorvex/worktrees/kavel"));
}

// ---- the Windows task ----

TEST(TaskDefinition, GoldenXml) {
  // The description holds the five characters XML reserves, and the paths and user id below add
  // more, so a field left unescaped would differ from the golden file.
  HubServiceSpec spec{"kavel", "Kavel <hub> & \"friends\" 'quoted'", {}, {}};
  EXPECT_EQ(render_task_xml(spec, "C:\\Program Files\\Kavel & Co\\kavel.exe", "C:\\Users\\a&b", "DOM\\a<b>"),
            read(golden("kavel-serve.xml")));
}

TEST(TaskDefinition, EscapingUserIdsAndPaths) {
  // Text that already looks like an entity is escaped again: "&amp;" becomes "&amp;amp;", so the
  // reader gets back the exact input.
  EXPECT_EQ(xml_escape("a&<>\"'&amp;"), "a&amp;&lt;&gt;&quot;&apos;&amp;amp;");
  EXPECT_EQ(task_user_id("bob", std::nullopt), "bob");
  // An empty domain counts as no domain, which avoids a user id with a leading backslash. A domain
  // without a user name gives an empty id.
  EXPECT_EQ(task_user_id("bob", ""), "bob");
  EXPECT_EQ(task_user_id("bob", "CORP"), "CORP\\bob");
  EXPECT_EQ(task_user_id(std::nullopt, "CORP"), "");
  EXPECT_EQ(windows_service_config_path("kavel", "C:\\k\\kavel.exe"),
            (std::pair<std::string, std::string>{"C:\\k\\stavik.exe", "C:\\k\\kavel-serve.json"}));
  // A bare program name has no folder to share, so both results are bare names too.
  EXPECT_EQ(windows_service_config_path("kavel", "kavel.exe"),
            (std::pair<std::string, std::string>{"stavik.exe", "kavel-serve.json"}));
}

TEST(TaskDefinition, Utf16LittleEndianWithByteOrderMark) {
  // The length is explicit because the bytes include NULs. The literal is split after \xfe because
  // A is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(utf16le_with_bom("A\xc3\xa9"), std::string("\xff\xfe" "A\0\xe9\0", 6));
  // A character outside the Basic Multilingual Plane is a surrogate pair.
  EXPECT_EQ(utf16le_with_bom("\xf0\x9f\x98\x80"), std::string("\xff\xfe\x3d\xd8\x00\xde", 6));
}

TEST(TaskDefinition, SchtasksOutput) {
  // Error output wins when anything is left after trimming; blank error output falls back to
  // standard output.
  EXPECT_EQ(schtasks_output_detail(" out \n", "  err\r\n"), "err");
  EXPECT_EQ(schtasks_output_detail(" out \n", " \n"), "out");
  // The Status label is found despite its indentation, and the padding and carriage return around
  // the value are trimmed.
  EXPECT_EQ(task_status_from_query("Folder: \\\r\nTaskName: \\kavel-serve\r\n   Status:    Running   \r\n", ""),
            "Running");
  EXPECT_EQ(task_status_from_query("nothing here\n", "ERROR: The system cannot find the file specified.\n"),
            "ERROR: The system cannot find the file specified.");
  // A Status line with no value gives an empty status, not the text of the line.
  EXPECT_EQ(task_status_from_query("Status:\n", ""), "");
  // Case and surrounding blanks are ignored, but the whole status must match: "running now" is not
  // running.
  EXPECT_TRUE(task_status_is_running(" Running "));
  EXPECT_TRUE(task_status_is_running("RUNNING"));
  EXPECT_FALSE(task_status_is_running("Ready"));
  EXPECT_FALSE(task_status_is_running("running now"));
}

}  // namespace
