/*
 * Runs a command against a string buffer under one lock and turns its failures into values: a bad
 * root fails the outer result, while the command's own error or exception lands in the outcome.
 */
#include "output/capture.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>

#include "core/utf8.hpp"

namespace lorvex {

namespace {

// Not recursive, so a command must not call capture_output itself.
std::mutex& capture_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

core::Result<Captured> capture_output(const std::filesystem::path& root, const CapturedCommand& command) {
  std::lock_guard lock(capture_lock());
  struct stat st {};
  const int error = ::stat(root.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (error != 0)
    return core::fail("could not enter root " + root.string() + ": " + std::error_code(error, std::generic_category()).message());
  std::string text;
  Output out(text);
  core::Result<int> outcome = 0;
  try {
    outcome = command(out);
  } catch (const std::exception& e) {
    outcome = core::fail(std::string("command panicked: ") + e.what());
  } catch (...) {
    outcome = core::fail("command panicked: unknown panic");
  }
  // Done after the catch blocks, so text printed before an exception is kept too.
  if (!core::is_valid_utf8(text)) text = core::replace_invalid_utf8(text);
  return Captured{std::move(text), std::move(outcome)};
}

}  // namespace lorvex
