/*
 * Reads a pellisk evidence artifact from a folder into a PelliskVerification, renders it as one
 * line or as compact JSON, and reads that JSON back. A problem with the input never surfaces as an
 * error: it becomes one of the four states, or an empty optional. The artifact reader and the
 * reader of the recorded form share the same field parsing, so both accept the same spellings of
 * stamps and families. Separately, a verification signal is looked up by the tree id of a
 * checkout's HEAD and given out only when the record names that same tree.
 */
#include "model/services/lifecycle/completion_evidence.hpp"

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "git/repo.hpp"

namespace fs = std::filesystem;

namespace model::services::lifecycle {

namespace {

using Json = core::Json;
using State = PelliskVerification::State;

// The position of a word is the numeric value of its enumerator: read_word returns an index that
// is cast to the enum, and the word functions index back with it. Reordering a table or its enum
// alone would silently change meanings.
constexpr std::array<std::string_view, 3> kStampWords{"cleared", "findings", "not_run"};
constexpr std::array<std::string_view, 3> kStatusWords{"ran", "skipped", "error"};
constexpr std::array<std::string_view, 4> kStateWords{"recorded", "missing", "malformed", "unsupported_version"};

PelliskVerification malformed(std::string detail) {
  PelliskVerification v;
  v.state = State::Malformed;
  v.detail = std::move(detail);
  return v;
}

// One JSON document, refused when any object repeats a key.
std::optional<Json> parse_unique_keys(std::string_view text) {
  // One set of seen keys per object still open, innermost last, so a key may recur at different
  // depths: {"a":{"a":1}} passes, while {"a":1,"a":2} fails its second insert. The parsed value
  // alone could not show this, since it keeps one entry per key.
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) open.emplace_back();
    else if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
    else if (event == Json::parse_event_t::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second)
      repeated = true;
    // True keeps the value just parsed; false would drop it from the result.
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), watch, false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

// A word of `words`: a string, or a one-key object whose value is null.
template <std::size_t N>
std::optional<std::size_t> read_word(const Json& value, const std::array<std::string_view, N>& words) {
  const Json* word = &value;
  if (value.is_object()) {
    // The size is tested first because an empty object has no first entry to look at. With
    // kStatusWords, both "ran" and {"ran":null} give 0.
    if (value.size() != 1 || !value.begin().value().is_null()) return std::nullopt;
    const std::string& key = value.begin().key();
    for (std::size_t i = 0; i < N; ++i)
      if (words[i] == key) return i;
    return std::nullopt;
  }
  if (!word->is_string()) return std::nullopt;
  const auto& text = word->get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i)
    if (words[i] == text) return i;
  return std::nullopt;
}

// Takes {"status":"ran","finding_count":3} or the pair ["ran",3]. The count must be an unsigned
// integer, so -1, 3.0 and "3" are all refused; further keys in the object form are ignored.
std::optional<PelliskFamilyEvidence> read_family(const Json& value) {
  const Json* status = nullptr;
  const Json* count = nullptr;
  if (value.is_object()) {
    if (!value.contains("status") || !value.contains("finding_count")) return std::nullopt;
    status = &value["status"];
    count = &value["finding_count"];
  } else if (value.is_array() && value.size() == 2) {
    status = &value[0];
    count = &value[1];
  } else {
    return std::nullopt;
  }
  auto word = read_word(*status, kStatusWords);
  if (!word || !count->is_number_unsigned()) return std::nullopt;
  return PelliskFamilyEvidence{static_cast<PelliskFamilyStatus>(*word), count->get<std::uint64_t>()};
}

// The stamp and the five families of an object holding them at its top.
bool read_recorded_fields(const Json& object, PelliskVerification& into) {
  if (!object.contains("stamp")) return false;
  auto stamp = read_word(object["stamp"], kStampWords);
  if (!stamp) return false;
  // `into` is filled as the fields are read, so after a false return it may be half written; both
  // callers then discard it and answer with a malformed verdict.
  into.stamp = static_cast<PelliskStamp>(*stamp);
  for (std::size_t i = 0; i < kPelliskFamilyNames.size(); ++i) {
    const std::string key(kPelliskFamilyNames[i]);
    if (!object.contains(key)) return false;
    auto family = read_family(object[key]);
    if (!family) return false;
    into.families[i] = *family;
  }
  return true;
}

std::string_view word(PelliskStamp stamp) { return kStampWords[static_cast<std::size_t>(stamp)]; }
std::string_view word(PelliskFamilyStatus status) { return kStatusWords[static_cast<std::size_t>(status)]; }

// Sets `error` only when it returns nothing. An empty file is a success with an empty string,
// which the JSON parse then refuses.
std::optional<std::string> read_whole(const fs::path& file, int& error) {
  // Cleared so that an older failure is not taken for this one; EIO stands in when the failed open
  // leaves no code.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = errno ? errno : EIO;
    return std::nullopt;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    error = EIO;
    return std::nullopt;
  }
  // On some platforms a directory opens like a file and reads as empty, so it is told apart here.
  std::error_code ec;
  if (fs::is_directory(file, ec)) {
    error = EISDIR;
    return std::nullopt;
  }
  return buffer.str();
}

}  // namespace

std::string_view pellisk_state_word(State state) { return kStateWords[static_cast<std::size_t>(state)]; }

// No folder, or no artifact in it, is Missing; an artifact that exists but cannot be read, such as
// for lack of permission, is Malformed.
PelliskVerification read_completion_evidence(const std::optional<fs::path>& folder) {
  if (!folder) return {};
  int error = 0;
  auto bytes = read_whole(*folder / std::string(kPelliskArtifactName), error);
  if (!bytes)
    return error == ENOENT || error == ENOTDIR ? PelliskVerification{} : malformed("artifact could not be read");
  // A byte-order mark is not JSON, though the parser would pass over it.
  if (bytes->starts_with("\xEF\xBB\xBF")) return malformed("artifact is not valid JSON");
  Json value = Json::parse(*bytes, nullptr, false);
  if (value.is_discarded()) return malformed("artifact is not valid JSON");
  if (!value.is_object() || !value.contains("schema_version") || !value["schema_version"].is_string())
    return malformed("artifact has no string schema_version");
  PelliskVerification verdict;
  verdict.schema_version = value["schema_version"].get<std::string>();
  // Decided before the v1 fields are looked at, so another schema is reported as unsupported and
  // not as malformed.
  if (verdict.schema_version != kPelliskSchemaV1) {
    verdict.state = State::UnsupportedVersion;
    return verdict;
  }
  if (!read_recorded_fields(value, verdict)) return malformed("artifact is missing required v1 stamp or family fields");
  verdict.state = State::Recorded;
  return verdict;
}

// Shows only the finding count of each family; its status appears in the JSON form alone.
std::string completion_evidence_line(const PelliskVerification& v) {
  switch (v.state) {
    case State::Recorded: {
      std::string line = "pellisk " + std::string(word(v.stamp)) + ":";
      for (std::size_t i = 0; i < kPelliskFamilyNames.size(); ++i)
        line += " " + std::string(kPelliskFamilyNames[i]) + "=" + std::to_string(v.families[i].finding_count);
      return line + " (advisory)";
    }
    case State::Missing: return "pellisk missing: advisory evidence gap";
    case State::Malformed: return "pellisk malformed: " + v.detail + " (advisory evidence gap)";
    case State::UnsupportedVersion: return "pellisk unsupported schema " + v.schema_version + ": advisory evidence gap";
  }
  return {};
}

// Written by hand so that the keys keep this order, with `state` first. parse_completion_evidence
// reads this form back, so the two must change together; Missing gives just {"state":"missing"}.
std::string completion_evidence_json(const PelliskVerification& v) {
  std::string out = "{\"state\":" + core::json_quoted(pellisk_state_word(v.state));
  switch (v.state) {
    case State::Recorded:
      out += ",\"schema_version\":" + core::json_quoted(v.schema_version) + ",\"stamp\":" +
             core::json_quoted(word(v.stamp)) + ",\"families\":{";
      for (std::size_t i = 0; i < kPelliskFamilyNames.size(); ++i) {
        if (i) out += ",";
        out += core::json_quoted(kPelliskFamilyNames[i]) + ":{\"status\":" +
               core::json_quoted(word(v.families[i].status)) +
               ",\"finding_count\":" + std::to_string(v.families[i].finding_count) + "}";
      }
      out += "}";
      break;
    case State::Missing: break;
    case State::Malformed: out += ",\"detail\":" + core::json_quoted(v.detail); break;
    case State::UnsupportedVersion: out += ",\"schema_version\":" + core::json_quoted(v.schema_version); break;
  }
  return out + "}";
}

core::Json completion_evidence_value(const PelliskVerification& v) {
  return Json::parse(completion_evidence_json(v));
}

PelliskVerification parse_completion_evidence(std::string_view text) {
  // The answer for a record that is itself unreadable; a well-formed record of a malformed
  // artifact keeps its own stored detail instead.
  const PelliskVerification bad = malformed("recorded completion evidence is malformed");
  auto value = parse_unique_keys(text);
  if (!value || !value->is_object() || !value->contains("state") || !(*value)["state"].is_string()) return bad;
  const std::string state = (*value)["state"].get<std::string>();
  PelliskVerification v;
  if (state == "missing") return v;
  if (state == "malformed") {
    if (!value->contains("detail") || !(*value)["detail"].is_string()) return bad;
    return malformed((*value)["detail"].get<std::string>());
  }
  if (!value->contains("schema_version") || !(*value)["schema_version"].is_string()) return bad;
  v.schema_version = (*value)["schema_version"].get<std::string>();
  if (state == "unsupported_version") {
    v.state = State::UnsupportedVersion;
    return v;
  }
  if (state != "recorded" || !value->contains("families") || !(*value)["families"].is_object()) return bad;
  // The recorded form nests the families and keeps the stamp beside them, while
  // read_recorded_fields expects all of them at one level, so the stamp is added to a copy of the
  // families.
  Json flat = (*value)["families"];
  if (!value->contains("stamp")) return bad;
  flat["stamp"] = (*value)["stamp"];
  if (!read_recorded_fields(flat, v)) return bad;
  v.state = State::Recorded;
  return v;
}

// The tree id depends on content alone: a commit with a new message over the same files keeps it.
// Uncommitted changes do not affect it.
std::optional<std::string> head_tree_id(const fs::path& folder) {
  auto tree = git::rev_parse_verify_git(folder.string(), "HEAD^{tree}");
  if (!tree || tree->empty()) return std::nullopt;
  return tree;
}

std::optional<VerificationSignal> verification_signal_for_head(const std::optional<fs::path>& checkout,
                                                               const std::optional<fs::path>& workspace_root) {
  if (!checkout || !workspace_root) return std::nullopt;
  auto tree = head_tree_id(*checkout);
  if (!tree) return std::nullopt;
  int error = 0;
  // The record's file is named after the tree, so a HEAD with other content looks for another
  // file.
  auto bytes = read_whole(*workspace_root / ".kavel" / "verification" / (*tree + ".json"), error);
  if (!bytes) return std::nullopt;
  auto value = parse_unique_keys(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!value->contains(key) || !(*value)[key].is_string()) return std::nullopt;
    return (*value)[key].get<std::string>();
  };
  // Absent or null reads as none; any other type makes the record unreadable.
  bool unreadable = false;
  auto optional_text = [&](const char* key) -> std::optional<std::string> {
    if (!value->contains(key) || (*value)[key].is_null()) return std::nullopt;
    if (!(*value)[key].is_string()) {
      unreadable = true;
      return std::nullopt;
    }
    return (*value)[key].get<std::string>();
  };
  auto verdict = text("verdict");
  auto verifier = text("verifier");
  auto tree_sha = text("tree_sha");
  VerificationSignal signal{verdict.value_or(""), verifier.value_or(""), tree_sha.value_or(""),
                            optional_text("recorded_at"), optional_text("detail")};
  // Checked after both optional_text calls, since they set `unreadable`. The empty strings put in
  // for absent fields never leave the function, and a record copied under another tree's file name
  // is refused by its own tree_sha.
  if (!verdict || !verifier || !tree_sha || unreadable || *tree_sha != *tree) return std::nullopt;
  return signal;
}

}  // namespace model::services::lifecycle
