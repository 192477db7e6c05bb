// Reads the values of one matched command level into typed fields. The first
// failure is kept and every later read is ignored, so a record is either read
// whole or refused with exactly one message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/records.hpp"
#include "engine.hpp"

namespace cli::engine {

class Reader {
 public:
  explicit Reader(const MatchNode& node) : node_(node) {}

  Text text(std::string_view id);
  OptText opt_text(std::string_view id);
  Path path(std::string_view id);
  OptPath opt_path(std::string_view id);
  bool flag(std::string_view id);
  List list(std::string_view id);
  std::uint64_t count(std::string_view id);
  std::uint16_t port(std::string_view id);

  // The chosen subcommand's node, or a failure when there is none.
  const MatchNode* sub();

  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }
  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }
  [[nodiscard]] const MatchNode& node() const { return node_; }

 private:
  const MatchedArg* lookup(std::string_view id, ValueType type, bool flag_expected);

  const MatchNode& node_;
  std::optional<std::string> error_;
};

}  // namespace cli::engine
