/*
 * Pins the parser's results and exact error texts, the validator's order of checks, and the
 * loader's refusals. Parser and validator tests run on in-memory tables, while the loader tests
 * write real files with chosen modes into a temporary folder. The messages are compared in full
 * because they are what reaches the error log, so a change of wording or of column counting shows
 * up here.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service_config.hpp"
#include "testkit/testkit.hpp"

namespace fs = std::filesystem;
using stavik::WindowsServiceHostConfig;

namespace {

// Serves both as parser input and as the valid file of the loader tests, so a loader test that
// fails with it fails because of the file's mode or owner, not its text.
const char* kPretty = R"({
  "executable": "/usr/bin/kavel",
  "arguments": [
    "serve",
    "--port",
    "7977"
  ],
  "working_directory": "/home/u",
  "environment": [
    [
      "KAVEL_DATA_DIR",
      "/home/u/.kavel"
    ]
  ]
})";

}  // namespace

TEST(ServiceConfigParse, ReadsTheInstallersPrettyObject) {
  auto config = stavik::parse_service_config(kPretty);
  ASSERT_TRUE(config) << config.error().message;
  WindowsServiceHostConfig expected{"/usr/bin/kavel",
                                    {"serve", "--port", "7977"},
                                    "/home/u",
                                    {{"KAVEL_DATA_DIR", "/home/u/.kavel"}}};
  EXPECT_EQ(*config, expected);
}

TEST(ServiceConfigParse, AcceptsOtherOrderUnknownMembersEscapesAndArrayForm) {
  struct Case {
    const char* text;
    WindowsServiceHostConfig expected;
  };
  // The second row also shows that a surrogate pair becomes one four-byte character and that a
  // repeated environment name is kept twice, in order. The last row has empty strings for program
  // and folder: the parser accepts them, and refusing them is left to validation.
  const std::vector<Case> cases = {
      {R"( {"environment":[],"x":{"deep":[1,2.5e3,null,true,{"a":"b"}]},"working_directory":"/w",)"
       R"("arguments":[],"executable":"/e"} )",
       {"/e", {}, "/w", {}}},
      {R"({"executable":"/caf\u00e9 \ud83d\ude00\"\\\/\n","arguments":["a b",""],"working_directory":"/",)"
       R"("environment":[["K","v=w"],["K","2"]]})",
       {"/caf\xc3\xa9 \xf0\x9f\x98\x80\"\\/\n", {"a b", ""}, "/", {{"K", "v=w"}, {"K", "2"}}}},
      {"[\"/e\",[\"x\"],\"/w\",[[\"A\",\"1\"]]]", {"/e", {"x"}, "/w", {{"A", "1"}}}},
      {"\t\r\n{\"executable\":\"\",\"arguments\":[],\"working_directory\":\"\",\"environment\":[]}\n",
       {"", {}, "", {}}},
  };
  for (const auto& c : cases) {
    auto config = stavik::parse_service_config(c.text);
    ASSERT_TRUE(config) << c.text << ": " << config.error().message;
    EXPECT_EQ(*config, c.expected) << c.text;
  }
}

TEST(ServiceConfigParse, ErrorsNameTheProblemAndItsPosition) {
  struct Case {
    // An owning string, because two rows are built by concatenation and a pointer into such a
    // temporary would dangle once the table is complete.
    std::string text;
    std::string message;
  };
  // Completes a valid object: 19 characters of head and these 56 make 75. A stray brace right
  // after it is therefore column 76, and an x after one blank is column 77.
  const std::string valid_tail = R"("arguments":[],"working_directory":"/","environment":[]})";
  // The first problem met in reading order wins: {"executable":5} also lacks three members, yet
  // the wrong type is reported, at column 15 where the 5 stands. A missing member is known only at
  // the closing brace, so {} reports column 2. Input that ends early reports the last character
  // read, which is column 0 for empty text.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n  ", "EOF while parsing a value at line 2 column 2"},
      {"{\n  \"executable\": \"/bin/true\",\n  \"arguments\": [],\n  \"working_directory\": \"/\"\n}",
       "missing field `environment` at line 5 column 1"},
      {"{}", "missing field `executable` at line 1 column 2"},
      {R"({"executable":"a","executable":"b"})", "duplicate field `executable` at line 1 column 30"},
      {R"({"executable":5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
      {R"({"executable":-1.5e3})", "invalid type: floating point `-1500.0`, expected a string at line 1 column 20"},
      {R"({"executable":null})", "invalid type: null, expected a string at line 1 column 18"},
      {R"({"arguments":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 16"},
      {R"({"arguments":[true]})", "invalid type: boolean `true`, expected a string at line 1 column 18"},
      {R"({"environment":{}})", "invalid type: map, expected a sequence at line 1 column 15"},
      {R"({"environment":["A=B"]})",
       "invalid type: string \"A=B\", expected a tuple of size 2 at line 1 column 21"},
      {R"({"environment":[[]]})", "invalid length 0, expected a tuple of size 2 at line 1 column 18"},
      {R"({"environment":[["A"]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 21"},
      {R"({"environment":[["A","B","C"]]})", "trailing characters at line 1 column 26"},
      {R"({"environment":[["A",1]]})", "invalid type: integer `1`, expected a string at line 1 column 22"},
      {R"(["/e",[],"/w"])",
       "invalid length 3, expected struct WindowsServiceHostConfig with 4 elements at line 1 column 14"},
      {R"(["/e",[],"/w",[],"extra"])", "trailing characters at line 1 column 18"},
      {R"("just text")",
       "invalid type: string \"just text\", expected struct WindowsServiceHostConfig at line 1 column 11"},
      {R"({"executable":"/e",)" + valid_tail + " x", "trailing characters at line 1 column 77"},
      {R"({"executable":"/e",)" + valid_tail + "}", "trailing characters at line 1 column 76"},
      {R"({"executable":"/e",,)", "key must be a string at line 1 column 20"},
      {R"({"executable":"/e",})", "trailing comma at line 1 column 20"},
      {R"({"executable" "/e"})", "expected `:` at line 1 column 15"},
      {R"({"executable":"/e" "arguments"})", "expected `,` or `}` at line 1 column 20"},
      {R"({"executable":"/e)", "EOF while parsing a string at line 1 column 17"},
      {R"({"executable":"\q"})", "invalid escape at line 1 column 17"},
      {R"({"executable":"\ud800"})", "unexpected end of hex escape at line 1 column 21"},
      {R"({"executable":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 27"},
      {"{\"executable\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 17"},
      {"{\"executable\":\"\xff\"}", "invalid unicode code point at line 1 column 15"},
      {R"({"other":tru})", "expected ident at line 1 column 13"},
      {R"({"other":01})", "invalid number at line 1 column 11"},
      {R"({"other":[1 2]})", "expected `,` or `]` at line 1 column 13"},
      {R"({"other":@})", "expected value at line 1 column 10"},
      // Columns count characters, not bytes.
      {"{\"\xc3\xa9\":1,\"executable\":5}", "invalid type: integer `5`, expected a string at line 1 column 21"},
      {"{\"\xc3\xa9\":1,\n\"\xe2\x82\xac\":1,\"executable\":5}",
       "invalid type: integer `5`, expected a string at line 2 column 20"},
  };
  for (const auto& c : cases) {
    auto config = stavik::parse_service_config(c.text);
    // Stops at the first row that parses, since there would be no error to compare.
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().message, c.message) << c.text;
  }
}

TEST(ServiceConfigParse, DeepNestingIsRefusedNotOverflowed) {
  // The brackets sit under an unknown member, so this shows that the depth limit also covers
  // values that are merely skipped. Without it, a reader that recurses per bracket could exhaust
  // the stack.
  std::string text = "{\"other\":" + std::string(100000, '[');
  auto config = stavik::parse_service_config(text);
  ASSERT_FALSE(config);
  // Searches for the phrase alone, which leaves the depth at which the reader gives up open.
  EXPECT_NE(config.error().message.find("recursion limit exceeded"), std::string::npos);
}

TEST(ServiceConfigValidate, ChecksInOrderAndNamesBeforeValues) {
  struct Case {
    WindowsServiceHostConfig config;
    std::optional<std::string> problem;
  };
  // The explicit length keeps the NUL and the b; built from the bare literal, the string would end
  // after the a.
  const std::string nul("a\0b", 3);
  // Program comes before folder, and both before the environment. In the row with two entries the
  // first has a bad value and the second a bad name, and the name is reported: names are checked
  // across the whole list before any value is.
  const std::vector<Case> cases = {
      {{"/e", {}, "/w", {}}, std::nullopt},
      {{"", {}, "", {}}, "service executable is empty"},
      {{"/e", {}, "", {}}, "service working directory is empty"},
      {{"/e", {}, "/w", {{"", "v"}}}, "invalid service environment key \"\""},
      {{"/e", {}, "/w", {{"A=B", "v"}}}, "invalid service environment key \"A=B\""},
      {{"/e", {}, "/w", {{nul, "v"}}}, "invalid service environment key \"a\\0b\""},
      {{"/e", {}, "/w", {{"OK", nul}, {"B=C", "v"}}}, "invalid service environment key \"B=C\""},
      {{"/e", {}, "/w", {{"OK", nul}}}, "service environment value contains NUL"},
      // Arguments and paths are not checked for NUL or white space.
      {{" /e\t", {nul, ""}, " ", {{"path", " "}}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(stavik::validate_service_config(c.config), c.problem);
}

class ServiceConfigLoad : public ::testing::Test {
 protected:
  // Creates or overwrites a file in the test's folder. The default mode passes the loader's check
  // for foreign writers, so a test that wants a refusal must ask for another mode.
  fs::path write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    auto path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the mode changes. The mode is set separately because the umask would strip bits from a mode
    // given at creation, turning 0666 into 0644 under umask 022.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
  // Declared before dir_, which is initialised from it; the order of these two members matters.
  testkit::TempDir tmp_{"stavik-config"};
  fs::path dir_ = tmp_.path();
};

TEST_F(ServiceConfigLoad, ReportsEachStageWithItsOwnPrefix) {
  auto missing = dir_ / "missing.json";
  // One file for each stage in turn: open, parse, validate, and finally success. The validation
  // text is expected without a prefix or path.
  auto result = stavik::load_service_config(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "read service config " + missing.string() + ": No such file or directory (os error 2)");

  auto empty = write("empty.json", "");
  result = stavik::load_service_config(empty);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "parse service config " + empty.string() + ": EOF while parsing a value at line 1 column 0");

  auto invalid = write("invalid.json", R"({"executable":"","arguments":[],"working_directory":"/","environment":[]})");
  result = stavik::load_service_config(invalid);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "service executable is empty");

  auto good = write("good.json", kPretty);
  result = stavik::load_service_config(good);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->executable, "/usr/bin/kavel");
}

TEST_F(ServiceConfigLoad, RefusesAConfigOtherUsersMayWrite) {
  // Write permission for the group alone, for others alone, and for both: either bit is enough for
  // a refusal.
  for (mode_t mode : {0620, 0602, 0666}) {
    auto path = write("shared.json", kPretty, mode);
    auto result = stavik::load_service_config(path);
    ASSERT_FALSE(result) << std::oct << mode;
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(mode));
    EXPECT_EQ(result.error().message, "refusing service config " + path.string() +
                                          ": other users may write it (mode " + shown +
                                          "); make it writable by its owner only");
  }
}

TEST_F(ServiceConfigLoad, RefusesAConfigOwnedBySomeoneElse) {
  // The skip also fixes the running user as 0, which the expected message relies on.
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  auto path = write("foreign.json", kPretty);
  // 4242 is neither root nor the running user, the two owners the loader accepts. The mode stays
  // 0600, so ownership is the sole reason to refuse.
  ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
  auto result = stavik::load_service_config(path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "refusing service config " + path.string() +
                                        ": it is owned by user 4242, not by the user running the service host (0)");
}
