// Candidate-bound verification evidence of an issue: the named checks that
// must be satisfied before it lands, the results an outside verifier
// reports for them, human-approved waivers of failed required checks, and
// the one candidate (commit and tree) all of it is bound to. Everything is
// kept as compact JSON in the issue's extra fields; the operations here
// change a workspace in memory only, and the caller saves after success.
//
// Freezing a different candidate, or configuring the checks again, drops
// every recorded result and waiver, so no evidence ever outlives the code
// it was about.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "model/services/lifecycle/front.hpp"
#include "model/records/workspace_issue.hpp"

namespace model::workspace {
struct Workspace;
}  // namespace model::workspace

namespace model::services::lifecycle {

// invariant: must pass, never waived; required: must pass, or fail with an
// exact waiver; advisory: never blocks.
enum class VerificationClass : unsigned char { Invariant, Required, Advisory };

[[nodiscard]] std::string_view verification_class_name(VerificationClass klass);

struct VerificationCandidate {
  std::string commit;
  std::string tree;
  friend bool operator==(const VerificationCandidate&, const VerificationCandidate&) = default;
};

struct VerificationRequirement {
  std::string name;
  VerificationClass klass = VerificationClass::Required;
  friend bool operator==(const VerificationRequirement&, const VerificationRequirement&) = default;
};

struct VerificationResult {
  std::string name;
  bool passed = false;
  VerificationCandidate candidate;
  std::string evidence;
  friend bool operator==(const VerificationResult&, const VerificationResult&) = default;
};

struct VerificationWaiver {
  std::string name;
  VerificationCandidate candidate;
  std::string failed_evidence;
  std::string explanation;
  std::string approved_by;
  friend bool operator==(const VerificationWaiver&, const VerificationWaiver&) = default;
};

// The compact stored forms (keys in declaration order, no white space).
[[nodiscard]] std::string compact_json(const VerificationCandidate& candidate);
[[nodiscard]] std::string compact_json(const std::vector<VerificationRequirement>& requirements);
[[nodiscard]] std::string compact_json(const std::vector<VerificationResult>& results);
[[nodiscard]] std::string compact_json(const std::vector<VerificationWaiver>& waivers);

// The JSON values the MCP results carry.
[[nodiscard]] core::Json to_json(const VerificationCandidate& candidate);
[[nodiscard]] core::Json to_json(const VerificationRequirement& requirement);
[[nodiscard]] core::Json to_json(const VerificationResult& result);
[[nodiscard]] core::Json to_json(const VerificationWaiver& waiver);

// Readers: the first extra field of the name; absent or unreadable reads as
// nothing (an empty list, no candidate), never as an error.
[[nodiscard]] std::vector<VerificationRequirement> read_verification_requirements(const records::WorkspaceIssue& issue);
[[nodiscard]] std::vector<VerificationResult> read_verification_results(const records::WorkspaceIssue& issue);
[[nodiscard]] std::vector<VerificationWaiver> read_verification_waivers(const records::WorkspaceIssue& issue);
[[nodiscard]] std::optional<VerificationCandidate> read_verification_candidate(const records::WorkspaceIssue& issue);

// The same candidate again changes nothing; a different one (or a stored one
// that cannot be read) replaces it and drops the results and waivers.
void freeze_verification_candidate(records::WorkspaceIssue& issue, const VerificationCandidate& candidate);
void save_verification_waivers(records::WorkspaceIssue& issue, const std::vector<VerificationWaiver>& waivers);
// Removes the frozen candidate (the issue has landed).
void remove_verification_candidate(records::WorkspaceIssue& issue);

// What still blocks a land of `candidate`: one sentence per invariant or
// required check without a passing result (or, for a required one, an exact
// waiver of its failure), in requirement order. Empty means verified.
[[nodiscard]] std::vector<std::string> verification_readiness(const records::WorkspaceIssue& issue,
                                                              const VerificationCandidate& candidate);

// Replaces the checks (names non-empty once trimmed and pairwise different)
// and drops every result and waiver; the frozen candidate stays.
[[nodiscard]] core::Status configure_verification_requirements(workspace::Workspace& workspace, std::string_view id,
                                                               std::vector<VerificationRequirement> requirements);
// Records one check's result against the frozen candidate, replacing an
// earlier result of that check.
// A name that is not configured is refused naming how `front` configures
// checks.
[[nodiscard]] core::Status record_verification_result(workspace::Workspace& workspace, std::string_view id,
                                                      VerificationResult result, Front front = Front::Tools);
// Records a waiver of one failed required check's exact evidence for the
// frozen candidate. The approver must be a registered person of the
// workspace: a waiver stands for a human decision, and a name nobody owns
// could be written by anyone.
[[nodiscard]] core::Status approve_verification_waiver(workspace::Workspace& workspace, std::string_view id,
                                                       VerificationWaiver waiver);

// "invariant", "required" or "advisory" after trimming.
[[nodiscard]] core::Result<VerificationClass> parse_verification_class(std::string_view text);
// One `--requirement name:class` value.
[[nodiscard]] core::Result<VerificationRequirement> parse_requirement_arg(std::string_view value);
// One element of the MCP `requirements` array: {"name": "...", "class": "..."}.
[[nodiscard]] core::Result<VerificationRequirement> parse_requirements_json(const core::Json& element);

}  // namespace model::services::lifecycle
