// One-line descriptions synthesised from identifiers.
#include <map>

#include "core/join.hpp"
#include "varn_ast/doc_facts.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {

namespace {

// The three parts are concatenated as they stand, so a prefix carries its own trailing blank and a
// suffix its own punctuation. With "print" and the object "report", the result is "Formats report
// for output."
struct VerbRow {
  std::initializer_list<std::string_view> verbs;
  std::string_view before;
  std::string_view after;
};

const VerbRow kVerbTable[] = {
    {{"is", "has", "can", "will", "should"}, "Checks if ", "."},
    {{"get", "load", "read", "fetch", "retrieve"}, "Gets the ", "."},
    {{"set", "save", "write", "store"}, "Sets the ", "."},
    {{"sync", "update", "refresh"}, "Updates ", "."},
    {{"new", "make", "init", "build", "create"}, "Creates ", "."},
    {{"drop", "clear", "delete", "remove"}, "Removes ", "."},
    {{"run", "exec", "handle", "process"}, "Processes ", "."},
    {{"check", "verify", "validate"}, "Validates ", "."},
    {{"parse", "decode", "extract"}, "Parses ", "."},
    {{"print", "render", "format", "display"}, "Formats ", " for output."},
    {{"find", "query", "search", "lookup"}, "Finds ", "."},
    {{"map", "convert", "transform"}, "Converts ", "."},
    {{"test", "spec"}, "Tests ", "."},
};

std::string neutral(std::string_view name) { return "Implements " + std::string(name) + " functionality."; }

bool lower_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 0x80 && is_lowercase(c)); }

}  // namespace

// Verbs are compared exactly and the first matching row wins. A verb without a row stays in the
// sentence: "infer" with "node types" gives "Implements infer node types." An empty object skips
// the table, because a prefix such as "Gets the " would be left with nothing to name.
std::string verb_phrase_description(std::string_view verb, std::string_view object) {
  if (object.empty()) return neutral(verb);
  for (const auto& row : kVerbTable)
    for (auto v : row.verbs)
      if (v == verb) return std::string(row.before) + std::string(object) + std::string(row.after);
  return "Implements " + std::string(verb) + " " + std::string(object) + ".";
}

std::string describe_function_name(std::string_view name) {
  auto words = split_identifier_words(name);
  if (words.empty()) return neutral(name);
  return verb_phrase_description(words[0], core::join(words | std::views::drop(1), " "));
}

// Tells whether a phrase says too little to build a sentence on: blank text, or one or two
// lowercase letters that are not a listed abbreviation. Thus "x" and "ab" are weak, while "id",
// "X" and "two words" are not.
bool is_weak_object_phrase(std::string_view phrase) {
  auto t = trim(phrase);
  if (t.empty()) return true;
  std::size_t chars = 0;
  bool all_lower = true;
  for (std::size_t pos = 0; pos < t.size();) {
    char32_t c = decode_utf8(t, pos);
    if (is_white_space(c)) return false;  // more than one word
    ++chars;
    if (!lower_letter(c)) all_lower = false;
  }
  // This limit is in bytes while chars counts decoded characters. A two-byte lowercase letter such
  // as "é" passes it with chars at 1 and is weak by the next test.
  if (t.size() > 2) return false;
  if (!all_lower) return false;
  if (chars == 1) return true;
  for (std::string_view strong : {"db", "ui", "io", "id", "os", "fs", "vm", "ip"})
    if (t == strong) return false;
  return true;
}

std::string describe_single_name(std::string_view name) {
  auto words = split_identifier_words(name);
  if (words.empty()) return neutral(name);
  auto object = core::join(words | std::views::drop(1), " ");
  // The byte size is tested first, so longer objects skip the decoding. For the words "get" and
  // "x" the neutral sentence with the full name is used; for "get" and "id" the result is "Gets
  // the id."
  if (object.size() < 3 && is_weak_object_phrase(object)) return neutral(name);
  return verb_phrase_description(words[0], object);
}

// Breaks ties between verbs that lead equally many names in a group; a lower rank wins. Verbs
// outside these lists share rank 5, where the position of the first use decides.
std::uint8_t group_verb_rank(std::string_view verb) {
  auto in = [&](std::initializer_list<std::string_view> list) {
    for (auto v : list)
      if (v == verb) return true;
    return false;
  };
  if (in({"parse", "decode", "extract"})) return 0;
  if (in({"check", "verify", "validate"})) return 1;
  if (in({"print", "render", "format", "display"})) return 2;
  if (in({"infer", "classify"})) return 3;
  if (in({"get", "find", "query", "search", "lookup"})) return 4;
  return 5;
}

// Describes a group by its commonest leading verb and the first object found with it. For names
// splitting into "get user", "parse header" and "parse body", "parse" has count 2 and the result
// is "Parses header."
std::string describe_name_group(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  if (names.size() == 1) return describe_single_name(names[0]);
  struct Tally {
    std::uint64_t count = 0;
    std::size_t first = 0;
    std::vector<std::string> objects;
  };
  std::map<std::string, Tally> verbs;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto words = split_identifier_words(names[i]);
    if (words.empty()) continue;
    auto [it, fresh] = verbs.try_emplace(words[0]);
    if (fresh) it->second.first = i;
    ++it->second.count;
    it->second.objects.push_back(core::join(words | std::views::drop(1), " "));
  }
  // The pointer refers to a map entry, which stays in place because the map is not changed after
  // the counting loop. Each name adds to one verb, so first differs between entries and the last
  // tie-break gives a definite winner whatever the map's order.
  const std::pair<const std::string, Tally>* best = nullptr;
  for (const auto& entry : verbs) {
    if (!best) {
      best = &entry;
      continue;
    }
    const auto& [verb, tally] = entry;
    const auto& [best_verb, best_tally] = *best;
    if (tally.count != best_tally.count) {
      if (tally.count > best_tally.count) best = &entry;
    } else if (group_verb_rank(verb) != group_verb_rank(best_verb)) {
      if (group_verb_rank(verb) < group_verb_rank(best_verb)) best = &entry;
    } else if (tally.first < best_tally.first) {
      best = &entry;
    }
  }
  if (best)
    for (const auto& object : best->second.objects) {
      if (object.empty()) continue;
      // The first object with text decides alone: if it is too short or weak, the loop stops and
      // the group falls back to describing its first name.
      if (object.size() >= 3 && !is_weak_object_phrase(object)) return verb_phrase_description(best->first, object);
      break;
    }
  return describe_single_name(names[0]);
}

}  // namespace varn_ast
