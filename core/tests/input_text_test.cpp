// Text that crosses into the program from a person's files and text that
// goes out to a person's terminal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/debug_text.hpp"
#include "core/fs.hpp"

namespace {

TEST(TerminalSafeText, ControlCharactersBecomeVisibleEscapes) {
  struct Case {
    std::string in, out;
  };
  // A carriage return stays only as part of \r\n; alone it could overwrite the line and is
  // escaped. \xc2\x9b is U+009B, a control character in two bytes, while \xc2\xa0 is U+00A0, just
  // past that range. The "31m" is a literal of its own because a hex escape would swallow the
  // digits 3 and 1.
  const Case cases[] = {
      {"plain text, caf\xc3\xa9", "plain text, caf\xc3\xa9"},
      {"lines\nand\ttabs\r\nstay", "lines\nand\ttabs\r\nstay"},
      {"\x1b]0;title\x07", "\\u{1b}]0;title\\u{7}"},
      {"over\rwrite", "over\\u{d}write"},
      {std::string("nul\x00 del\x7f", 9), "nul\\u{0} del\\u{7f}"},
      {"c1 \xc2\x9b" "31m", "c1 \\u{9b}31m"},
      {"\xc2\xa0 is a space, not a control", "\xc2\xa0 is a space, not a control"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::terminal_safe_text(c.in), c.out) << c.in;
  // Escaping twice changes nothing more.
  EXPECT_EQ(core::terminal_safe_text(core::terminal_safe_text("\x1b[2J")), "\\u{1b}[2J");
}

TEST(InputTextFile, RegularUtf8FilesUnderTheLimitOnly) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char folder_template[] = "/tmp/kavel-input-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(folder_template);
  auto write = [&](const std::string& name, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out for reading.
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder / name;
  };
  EXPECT_EQ(*core::read_input_text_file(write("ok.md", "text\n"), "--x-file"), "text\n");
  EXPECT_EQ(*core::read_input_text_file(write("empty.md", ""), "--x-file"), "");
  // The limit is inclusive: a file of exactly this size is read whole, and the one below, a byte
  // longer, is refused.
  const auto limit = write("limit.md", std::string(core::kMaxInputFileBytes, 'a'));
  EXPECT_EQ(core::read_input_text_file(limit, "--x-file")->size(), core::kMaxInputFileBytes);

  const auto over = write("over.md", std::string(core::kMaxInputFileBytes + 1, 'a'));
  const auto bad = write("bad.md", "ok\xc3");
  struct Refusal {
    std::filesystem::path path;
    std::string message;
  };
  // In bad.md the \xc3 opens a two-byte sequence that never ends; offsets count from 0, so it
  // stands at byte 2. /dev/zero has no end, and its message must name the kind of file, not the
  // size.
  const Refusal refusals[] = {
      {over, "--x-file " + over.string() + " is larger than the limit of 4194304 bytes (4 MiB)"},
      {bad, "--x-file " + bad.string() + " is not valid UTF-8 text (invalid sequence at byte 2)"},
      {"/dev/zero", "--x-file /dev/zero is not a regular file"},
      {folder, "--x-file " + folder.string() + " is not a regular file"},
      {folder / "missing.md", "Failed to read --x-file " + (folder / "missing.md").string() +
                                  ": No such file or directory"},
  };
  for (const auto& r : refusals) {
    auto read = core::read_input_text_file(r.path, "--x-file");
    ASSERT_FALSE(read) << r.path;
    EXPECT_EQ(read.error().message, r.message);
  }
  // The third argument replaces the whole front of the message, option name and path included; the
  // system's reason still follows the colon.
  auto worded = core::read_input_text_file(folder / "missing.md", "--x-file", "Failed to read x from here");
  EXPECT_EQ(worded.error().message, "Failed to read x from here: No such file or directory");
  std::filesystem::remove_all(folder);
}

}  // namespace
