/*
 * Keeps a record, inside each issue's extra fields, of which checks a change must pass, how they
 * went, and which failures a person has waived. Requirements are configured first, then a
 * candidate (a commit and tree pair) is frozen, and results and waivers are accepted only if they
 * name that same candidate. The readiness function combines the stored lists into a list of
 * blockers, empty when nothing stands in the way. The lists are stored as JSON text, so an update
 * parses the field, edits the list and writes the whole field back.
 */
#include "model/services/lifecycle/verification.hpp"

#include <algorithm>
#include <set>

#include "core/json_read.hpp"
#include "core/join.hpp"
#include "model/records/issue_parts.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/workspace.hpp"

namespace lc = model::services::lifecycle;

// Maps each class to its stored word. The same three words are spelled out again in
// parse_verification_class, so a new class has to be added in both places.
template <>
struct core::JsonEnumNames<lc::VerificationClass> {
  static constexpr std::array values{std::pair{lc::VerificationClass::Invariant, std::string_view{"invariant"}},
                                     std::pair{lc::VerificationClass::Required, std::string_view{"required"}},
                                     std::pair{lc::VerificationClass::Advisory, std::string_view{"advisory"}}};
};

// Describes the JSON shape used when the stored text is parsed. The key names here must match
// those written by append_candidate, or saved candidates can no longer be read.
template <>
struct core::JsonRecordTraits<lc::VerificationCandidate> {
  static constexpr std::string_view name = "VerificationCandidate";
  static const auto& fields() {
    using R = lc::VerificationCandidate;
    static const auto f = std::make_tuple(core::json_required("commit", &R::commit), core::json_required("tree", &R::tree));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lc::VerificationRequirement> {
  static constexpr std::string_view name = "VerificationRequirement";
  static const auto& fields() {
    using R = lc::VerificationRequirement;
    // The JSON key is "class", while the member is called klass because class is a reserved word
    // in C++.
    static const auto f = std::make_tuple(core::json_required("name", &R::name), core::json_required("class", &R::klass));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lc::VerificationResult> {
  static constexpr std::string_view name = "VerificationResult";
  static const auto& fields() {
    using R = lc::VerificationResult;
    static const auto f =
        std::make_tuple(core::json_required("name", &R::name), core::json_required("passed", &R::passed),
                        core::json_required("candidate", &R::candidate), core::json_required("evidence", &R::evidence));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lc::VerificationWaiver> {
  static constexpr std::string_view name = "VerificationWaiver";
  static const auto& fields() {
    using R = lc::VerificationWaiver;
    static const auto f = std::make_tuple(
        core::json_required("name", &R::name), core::json_required("candidate", &R::candidate),
        core::json_required("failed_evidence", &R::failed_evidence),
        core::json_required("explanation", &R::explanation), core::json_required("approved_by", &R::approved_by));
    return f;
  }
};

namespace model::services::lifecycle {

using namespace records;
using namespace workspace;

namespace {

using ExtraFields = std::vector<std::pair<std::string, std::string>>;

// Returns a pointer into the issue's own extra_fields, or null if the name is absent. Writing or
// removing fields can invalidate it, so use it before either.
const std::string* first_field(const WorkspaceIssue& issue, std::string_view name) {
  for (const auto& [n, v] : issue.extra_fields)
    if (n == name) return &v;
  return nullptr;
}

// Overwrites the first entry of that name in place, which keeps its position, or appends a new
// one. Since first_field also takes the first match, a write is seen by the next read.
void write_field(WorkspaceIssue& issue, std::string_view name, std::string value) {
  for (auto& [n, v] : issue.extra_fields)
    if (n == name) {
      v = std::move(value);
      return;
    }
  issue.extra_fields.emplace_back(std::string(name), std::move(value));
}

// Erases all entries with a listed name, duplicates included; names that are not present are
// ignored.
void remove_fields(WorkspaceIssue& issue, std::initializer_list<std::string_view> names) {
  std::erase_if(issue.extra_fields, [&](const auto& field) {
    return std::find(names.begin(), names.end(), field.first) != names.end();
  });
}

// A missing field and text that does not parse both give an empty T, so callers of the list
// readers cannot tell these cases from a stored empty list.
template <class T>
T read_field(const WorkspaceIssue& issue, std::string_view name) {
  const std::string* text = first_field(issue, name);
  if (!text) return T{};
  auto value = core::json_from_text<T>(*text);
  return value ? std::move(*value) : T{};
}

std::string json_text(std::string_view text) { return core::json_quoted(text); }

// Shared by the candidate, result and waiver writers, so the nested candidate has the same form in
// each of them.
void append_candidate(std::string& out, const VerificationCandidate& c) {
  out += "{\"commit\":" + json_text(c.commit) + ",\"tree\":" + json_text(c.tree) + "}";
}

// The separator goes before every item but the first, so no items give "[]" and two give "[a,b]".
template <class T, class Append>
std::string compact_list(const std::vector<T>& items, Append&& append) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    append(out, items[i]);
  }
  return out + "]";
}

std::string not_found(std::string_view id) { return "issue '" + std::string(id) + "' not found"; }

}  // namespace

std::string_view verification_class_name(VerificationClass klass) { return core::json_enum_text(klass); }

// ---- stored and shown forms ------------------------------------------------------------------

std::string compact_json(const VerificationCandidate& candidate) {
  std::string out;
  append_candidate(out, candidate);
  return out;
}

// The compact_json overloads produce the text kept in the issue and write keys in a fixed order,
// while the to_json overloads build objects. A field added to a record belongs in both, and in its
// traits above.
std::string compact_json(const std::vector<VerificationRequirement>& requirements) {
  return compact_list(requirements, [](std::string& out, const VerificationRequirement& r) {
    out += "{\"name\":" + json_text(r.name) + ",\"class\":" + json_text(verification_class_name(r.klass)) + "}";
  });
}

std::string compact_json(const std::vector<VerificationResult>& results) {
  return compact_list(results, [](std::string& out, const VerificationResult& r) {
    // The passed flag is written as a bare JSON boolean, unlike the neighbouring values, which are
    // quoted strings.
    out += "{\"name\":" + json_text(r.name) + ",\"passed\":" + (r.passed ? "true" : "false") + ",\"candidate\":";
    append_candidate(out, r.candidate);
    out += ",\"evidence\":" + json_text(r.evidence) + "}";
  });
}

std::string compact_json(const std::vector<VerificationWaiver>& waivers) {
  return compact_list(waivers, [](std::string& out, const VerificationWaiver& w) {
    out += "{\"name\":" + json_text(w.name) + ",\"candidate\":";
    append_candidate(out, w.candidate);
    out += ",\"failed_evidence\":" + json_text(w.failed_evidence) + ",\"explanation\":" + json_text(w.explanation) +
           ",\"approved_by\":" + json_text(w.approved_by) + "}";
  });
}

core::Json to_json(const VerificationCandidate& candidate) {
  return core::Json{{"commit", candidate.commit}, {"tree", candidate.tree}};
}

core::Json to_json(const VerificationRequirement& requirement) {
  return core::Json{{"name", requirement.name}, {"class", std::string(verification_class_name(requirement.klass))}};
}

core::Json to_json(const VerificationResult& result) {
  return core::Json{{"name", result.name},
                    {"passed", result.passed},
                    {"candidate", to_json(result.candidate)},
                    {"evidence", result.evidence}};
}

core::Json to_json(const VerificationWaiver& waiver) {
  return core::Json{{"name", waiver.name},
                    {"candidate", to_json(waiver.candidate)},
                    {"failed_evidence", waiver.failed_evidence},
                    {"explanation", waiver.explanation},
                    {"approved_by", waiver.approved_by}};
}

// ---- readers and writers -------------------------------------------------------------------

std::vector<VerificationRequirement> read_verification_requirements(const WorkspaceIssue& issue) {
  return read_field<std::vector<VerificationRequirement>>(issue, kVerificationRequirementsField);
}

std::vector<VerificationResult> read_verification_results(const WorkspaceIssue& issue) {
  return read_field<std::vector<VerificationResult>>(issue, kVerificationResultsField);
}

std::vector<VerificationWaiver> read_verification_waivers(const WorkspaceIssue& issue) {
  return read_field<std::vector<VerificationWaiver>>(issue, kVerificationWaiversField);
}

// Unlike the list readers, this keeps absence visible: nullopt means there is no candidate that
// can be read, and recording or waiving then fails.
std::optional<VerificationCandidate> read_verification_candidate(const WorkspaceIssue& issue) {
  const std::string* text = first_field(issue, kVerificationCandidateField);
  if (!text) return std::nullopt;
  auto value = core::json_from_text<VerificationCandidate>(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

void freeze_verification_candidate(WorkspaceIssue& issue, const VerificationCandidate& candidate) {
  // Freezing the same commit and tree again changes nothing, so results gathered so far survive.
  // An empty optional never equals a candidate, so a first freeze always goes on to write.
  if (read_verification_candidate(issue) == candidate) return;
  write_field(issue, kVerificationCandidateField, compact_json(candidate));
  // Results and waivers speak about one exact commit and tree, so a new candidate starts without
  // them. The requirements stay.
  remove_fields(issue, {kVerificationResultsField, kVerificationWaiversField});
}

void save_verification_waivers(WorkspaceIssue& issue, const std::vector<VerificationWaiver>& waivers) {
  write_field(issue, kVerificationWaiversField, compact_json(waivers));
}

// Leaves results and waivers stored, but no more can be recorded until another freeze. That freeze
// clears them even for the same candidate, because there is no longer one to compare with.
void remove_verification_candidate(WorkspaceIssue& issue) { remove_fields(issue, {kVerificationCandidateField}); }

// Judges the candidate passed in, not the frozen one, and reports in the order of the
// requirements. Each requirement adds at most one blocker.
std::vector<std::string> verification_readiness(const WorkspaceIssue& issue, const VerificationCandidate& candidate) {
  const auto results = read_verification_results(issue);
  const auto waivers = read_verification_waivers(issue);
  std::vector<std::string> blockers;
  for (const auto& requirement : read_verification_requirements(issue)) {
    // Advisory checks never block, whether they failed or were not run.
    if (requirement.klass == VerificationClass::Advisory) continue;
    // The name and the candidate must both match, so a pass recorded for another commit or tree
    // counts as no result.
    auto result = std::find_if(results.begin(), results.end(), [&](const VerificationResult& r) {
      return r.name == requirement.name && r.candidate == candidate;
    });
    const bool invariant = requirement.klass == VerificationClass::Invariant;
    if (result == results.end()) {
      blockers.push_back(fill(invariant ? "integrity invariant '{}' has no result for this candidate"
                                        : "required check '{}' has no result for this candidate",
                              {requirement.name}));
      continue;
    }
    if (result->passed) continue;
    // A failed invariant blocks before the waivers are looked at, so no stored waiver can lift it.
    if (invariant) {
      blockers.push_back(fill("integrity invariant '{}' failed for this candidate", {requirement.name}));
      continue;
    }
    // A waiver covers one particular failure. If "tests" failed with evidence "log A" and the
    // waiver cites "log A", the check no longer blocks; once a new failure is recorded with "log
    // B", it blocks again.
    const bool waived = std::any_of(waivers.begin(), waivers.end(), [&](const VerificationWaiver& w) {
      return w.name == requirement.name && w.candidate == candidate && w.failed_evidence == result->evidence;
    });
    if (!waived)
      blockers.push_back(
          fill("required check '{}' failed without an exact human-approved waiver", {requirement.name}));
  }
  return blockers;
}

// ---- the operations ---------------------------------------------------------------------------

core::Status configure_verification_requirements(Workspace& workspace, std::string_view id,
                                                 std::vector<VerificationRequirement> requirements) {
  for (const auto& r : requirements)
    if (is_blank(r.name)) return core::fail("verification requirement names must be non-empty");
  // The set holds views into requirements, which stays alive and unchanged while they are in use.
  // Names are compared exactly, so "Build" and "build" count as different.
  std::set<std::string_view> names;
  for (const auto& r : requirements)
    if (!names.insert(r.name).second) return core::fail("verification requirement names must be unique");
  WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) return core::fail(not_found(id));
  // All validation is done before this first write, so a rejected call leaves the issue as it was.
  write_field(*issue, kVerificationRequirementsField, compact_json(requirements));
  // Earlier results and waivers were given under the old requirements, so they are dropped even if
  // the new list is identical. The frozen candidate is kept.
  remove_fields(*issue, {kVerificationResultsField, kVerificationWaiversField});
  return {};
}

// Stores one result for the frozen candidate. The name must be a configured requirement of any
// class, advisory included, and the checks run before anything is written.
core::Status record_verification_result(Workspace& workspace, std::string_view id, VerificationResult result,
                                        Front front) {
  if (is_blank(result.name) || is_blank(result.evidence))
    return core::fail("verification result needs a non-empty name and evidence");
  WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) return core::fail(not_found(id));
  auto frozen = read_verification_candidate(*issue);
  if (!frozen) return core::fail(std::string(id) + " has no frozen verification candidate");
  // Both commit and tree must match, so a check run against an earlier candidate cannot be
  // recorded for the current one.
  if (result.candidate != *frozen)
    return core::fail("verification result does not match the current candidate commit/tree");
  const auto requirements = read_verification_requirements(*issue);
  if (std::none_of(requirements.begin(), requirements.end(),
                   [&](const VerificationRequirement& r) { return r.name == result.name; })) {
    std::string accepted;
    // The error tells the caller how to continue: with nothing configured it names the step to
    // take, worded for the tool or for the command line, and otherwise it lists the accepted
    // names.
    if (requirements.empty()) {
      accepted = front == Front::Tools
                     ? "no verification requirements are configured; call kavel_verification with op='configure' "
                       "before recording a result"
                     : "no verification requirements are configured; run `" +
                           next_step(front, Step::ConfigureVerification, id) + "` before recording a result";
    } else {
      std::vector<std::string> configured;
      for (const auto& r : requirements) configured.push_back(r.name);
      std::sort(configured.begin(), configured.end());
      accepted = "accepted requirement names: " + core::join(configured, ", ");
    }
    return core::fail("'" + result.name + "' is not a configured verification requirement; " + accepted);
  }
  auto results = read_verification_results(*issue);
  // One result is kept per name, so a rerun replaces the earlier outcome, whether that was a pass
  // or a failure.
  std::erase_if(results, [&](const VerificationResult& r) { return r.name == result.name; });
  // The evidence is stored trimmed, and a waiver must later quote that stored form exactly: " log
  // A " is kept as "log A".
  result.evidence = std::string(trim_text(result.evidence));
  results.push_back(std::move(result));
  write_field(*issue, kVerificationResultsField, compact_json(results));
  return {};
}

// Accepts a waiver only for a failure already on record, so the order is freeze, record the failed
// result, then approve.
core::Status approve_verification_waiver(Workspace& workspace, std::string_view id, VerificationWaiver waiver) {
  if (is_blank(waiver.name) || is_blank(waiver.failed_evidence) || is_blank(waiver.explanation) ||
      is_blank(waiver.approved_by))
    return core::fail("waiver needs a name, failed evidence, explanation, and human approver");
  WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) return core::fail(not_found(id));
  auto frozen = read_verification_candidate(*issue);
  if (!frozen) return core::fail(std::string(id) + " has no frozen verification candidate");
  if (waiver.candidate != *frozen) return core::fail("waiver does not match the current candidate commit/tree");
  const auto requirements = read_verification_requirements(*issue);
  // The class must be Required: an invariant cannot be waived, and an advisory check does not
  // block in the first place.
  if (std::none_of(requirements.begin(), requirements.end(), [&](const VerificationRequirement& r) {
        return r.name == waiver.name && r.klass == VerificationClass::Required;
      }))
    return core::fail("only a named required check can receive a waiver");
  const auto results = read_verification_results(*issue);
  // Name, failure, evidence and candidate must all agree with one stored result. This is the same
  // binding that verification_readiness tests again when it looks for a waiver.
  if (std::none_of(results.begin(), results.end(), [&](const VerificationResult& r) {
        return r.name == waiver.name && !r.passed && r.evidence == waiver.failed_evidence && r.candidate == *frozen;
      }))
    return core::fail("waiver must bind the exact recorded failed required-check evidence");
  // The approver is recorded as written: the human who authorises a waiver
  // need not be one of the store's registered people.
  auto waivers = read_verification_waivers(*issue);
  // A newer waiver replaces the one of the same name, so each check has at most one after this
  // call.
  std::erase_if(waivers, [&](const VerificationWaiver& w) { return w.name == waiver.name; });
  waivers.push_back(std::move(waiver));
  save_verification_waivers(*issue, waivers);
  return {};
}

// ---- parsing the surfaces' arguments -------------------------------------------------------------

core::Result<VerificationClass> parse_verification_class(std::string_view text) {
  // Surrounding blanks are dropped, but case counts: " required " is accepted and "Required" is
  // not.
  const std::string_view word = trim_text(text);
  if (word == "invariant") return VerificationClass::Invariant;
  if (word == "required") return VerificationClass::Required;
  if (word == "advisory") return VerificationClass::Advisory;
  return core::fail("verification class must be invariant, required, or advisory; got '" + std::string(word) + "'");
}

// Splits at the first colon, so "build:required" gives the name "build" and the class required. A
// name cannot contain a colon itself: "a:b:required" would leave "b:required" as the class, which
// is rejected.
core::Result<VerificationRequirement> parse_requirement_arg(std::string_view value) {
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return core::fail("--requirement must be name:invariant|required|advisory");
  CORE_TRY_ASSIGN(klass, parse_verification_class(value.substr(colon + 1)));
  // The name is taken as written, and an empty one, as in ":required", passes here.
  // configure_verification_requirements is what turns blank names away.
  return VerificationRequirement{std::string(value.substr(0, colon)), klass};
}

core::Result<VerificationRequirement> parse_requirements_json(const core::Json& element) {
  // The checks run from left to right, so contains and the lookup are reached only for an object,
  // and is_string only for a key that exists.
  if (!element.is_object() || !element.contains("name") || !element["name"].is_string())
    return core::fail("each requirement needs string 'name'");
  if (!element.contains("class") || !element["class"].is_string())
    return core::fail("each requirement needs string 'class'");
  CORE_TRY_ASSIGN(klass, parse_verification_class(element["class"].get<std::string>()));
  return VerificationRequirement{element["name"].get<std::string>(), klass};
}

}  // namespace model::services::lifecycle
