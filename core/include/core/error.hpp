// The one error type of the project and the Result alias every fallible
// operation returns. Libraries never throw across their boundary, never print
// and never exit: they hand an Error up to the program entry, which alone
// chooses what to print and which exit code to use.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace core {

struct Error {
  // The text shown to the user: one sentence naming the offending value, or a
  // multi-line report (a TOML parse report) where the format demands one.
  std::string message;
  // Optional upper-case machine tag ("STORE_QUARANTINED"); rendered before the
  // message by text().
  std::string tag;

  [[nodiscard]] std::string text() const { return tag.empty() ? message : tag + ": " + message; }
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message, std::string tag = {}) {
  return std::unexpected<Error>(Error{std::move(message), std::move(tag)});
}

}  // namespace core

// Propagates the error of a Result-returning expression, else yields nothing.
//   CORE_TRY(write_file(...));
#define CORE_TRY(expr)                                                   \
  do {                                                                   \
    if (auto core_try_result_ = (expr); !core_try_result_)               \
      return std::unexpected(std::move(core_try_result_).error());       \
  } while (0)

// Declares `var` from the value of a Result-returning expression, or
// propagates its error.
//   CORE_TRY_ASSIGN(text, read_file(path));
#define CORE_TRY_ASSIGN(var, expr)                                      \
  auto var##_result_ = (expr);                                          \
  if (!var##_result_) return std::unexpected(std::move(var##_result_).error()); \
  auto var = std::move(*var##_result_)
