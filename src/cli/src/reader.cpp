/*
 * Turns the stored text of one matched command level into typed values. The argument getters go
 * through lookup, which checks the id and kind against the command's spec before it returns the
 * match. Getters for required values record a failure when nothing was given, while the optional,
 * list and flag getters fall back to an empty result or false. Failures are kept rather than
 * thrown, so callers must check error() before using what they read.
 */
#include "reader.hpp"

#include <charconv>

namespace cli::engine {

// Flags skip the type comparison, so the ValueType that flag() passes has no effect. Null can mean
// a recorded mismatch or simply no match, which is why the optional getters treat it as absent.
const MatchedArg* Reader::lookup(std::string_view id, ValueType type, bool flag_expected) {
  const ArgSpec* spec = node_.cmd->find_arg(id);
  if (spec == nullptr) {
    fail("Mismatch between definition and access of `" + std::string(id) + "`. Unknown argument or group id.");
    return nullptr;
  }
  bool is_flag = spec->action == ArgAction::Flag;
  if (is_flag != flag_expected || (!is_flag && spec->type != type)) {
    fail("Mismatch between definition and access of `" + std::string(id) + "`. Could not downcast to the requested type.");
    return nullptr;
  }
  return node_.find(id);
}

Text Reader::text(std::string_view id) {
  const MatchedArg* m = lookup(id, ValueType::Text, false);
  if (m == nullptr || m->values.empty()) {
    // After a failed lookup this second fail() is dropped, so the mismatch message survives.
    fail("the following required argument was not provided: " + std::string(id));
    return {};
  }
  return m->values.front();
}

OptText Reader::opt_text(std::string_view id) {
  const MatchedArg* m = lookup(id, ValueType::Text, false);
  if (m == nullptr || m->values.empty()) return std::nullopt;
  return m->values.front();
}

Path Reader::path(std::string_view id) {
  const MatchedArg* m = lookup(id, ValueType::Path, false);
  if (m == nullptr || m->values.empty()) {
    fail("the following required argument was not provided: " + std::string(id));
    return {};
  }
  return Path(m->values.front());
}

OptPath Reader::opt_path(std::string_view id) {
  const MatchedArg* m = lookup(id, ValueType::Path, false);
  if (m == nullptr || m->values.empty()) return std::nullopt;
  return Path(m->values.front());
}

bool Reader::flag(std::string_view id) {
  const MatchedArg* m = lookup(id, ValueType::Text, true);
  return m != nullptr && !m->values.empty() && m->values.front() == "true";
}

List Reader::list(std::string_view id) {
  const MatchedArg* m = lookup(id, ValueType::Text, false);
  if (m == nullptr) return {};
  return m->values;
}

std::uint64_t Reader::count(std::string_view id) {
  const MatchedArg* m = lookup(id, ValueType::Count, false);
  if (m == nullptr || m->values.empty()) {
    fail("the following required argument was not provided: " + std::string(id));
    return 0;
  }
  std::string_view v = m->values.front();
  // from_chars accepts no plus sign, so "+12" must lose it to read as 12.
  if (v.starts_with('+')) v.remove_prefix(1);
  std::uint64_t out = 0;
  std::from_chars(v.data(), v.data() + v.size(), out);
  return out;
}

std::uint16_t Reader::port(std::string_view id) {
  const MatchedArg* m = lookup(id, ValueType::Port, false);
  if (m == nullptr || m->values.empty()) {
    fail("the following required argument was not provided: " + std::string(id));
    return 0;
  }
  std::string_view v = m->values.front();
  if (v.starts_with('+') || v.starts_with('-')) v.remove_prefix(1);
  unsigned out = 0;
  std::from_chars(v.data(), v.data() + v.size(), out);
  return static_cast<std::uint16_t>(out);
}

const MatchNode* Reader::sub() {
  if (node_.sub == nullptr) {
    fail("a subcommand is required but one was not provided");
    return nullptr;
  }
  return node_.sub.get();
}

}  // namespace cli::engine
