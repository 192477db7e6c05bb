// What the tool handlers share beyond the call frame: turning model errors
// into tool refusals, the shape-fact arguments and the routine label they
// derive, the enrichment every lifecycle result gets, and small lookups.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "mcp/frame.hpp"
#include "model/records/issue_parts.hpp"
#include "model/records/labels.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/workspace/workspace.hpp"

namespace mcp {

// A model error as the call's refusal: -32602 with its text unchanged.
[[nodiscard]] ToolError model_error(const core::Error& error);
[[nodiscard]] inline std::unexpected<ToolError> refuse(const core::Error& error) {
  return std::unexpected(model_error(error));
}

// A refusal raised after the call already saved something: the message
// names what was kept, and the flag lets the server commit and publish it.
[[nodiscard]] ToolError after_write(ToolError error, std::string_view kept);

// "execution", "scope", "acceptance", "risk": a non-blank string must be one
// of the axis's two words (trimmed, case-sensitive); anything else leaves the
// axis unset.
[[nodiscard]] ToolExpected<model::records::IssueShapeFacts> parse_shape_facts(const Json& arguments);
// Replaces the issue's shape-fact extra fields with one per set axis.
void shape_fact_fields(model::records::WorkspaceIssue& issue, const model::records::IssueShapeFacts& facts);
// All four axes set to their first words (mechanical, closed, decisive, ordinary).
[[nodiscard]] bool shape_facts_are_routine(const model::records::IssueShapeFacts& facts);
// "routine" never comes from a caller: it is removed from `known`, noted
// once in `stripped` when it was asked for, and appended to `known` when the
// facts are routine.
void apply_routine_label(std::vector<std::string>& known, std::vector<std::string>& stripped,
                         const model::records::IssueShapeFacts& facts, bool requested);

inline constexpr std::string_view kRoutineLabelGuidance =
    "`routine` is derived by Kavel and cannot be set directly; supply execution, scope, acceptance, and risk shape "
    "facts (DEC-105).";

// The text after "**{label}:**" up to the next line that opens with "**",
// trimmed; empty when the marker is absent.
[[nodiscard]] std::string contract_section_text(std::string_view text, std::string_view label);

// result.governing_decisions: the active accepted decisions that govern the
// issue (every active accepted one when none does or the issue is unknown).
// A result that is not an object comes back unchanged.
[[nodiscard]] ToolResult attach_governing_decisions(const std::filesystem::path& root, Json result,
                                                    std::string_view id);
// The same from a workspace the caller already holds.
void attach_governing_decisions(const model::workspace::Workspace& workspace, Json& result, std::string_view id);

// `required_string_arg` of each key in order; the first refusal wins.
template <std::size_t N>
[[nodiscard]] ToolExpected<std::array<std::string, N>> required_string_args(const Json& arguments,
                                                                           const std::array<std::string_view, N>& keys) {
  std::array<std::string, N> values;
  for (std::size_t i = 0; i < N; ++i) {
    auto value = required_string_arg(arguments, keys[i]);
    if (!value) return std::unexpected(value.error());
    values[i] = std::move(*value);
  }
  return values;
}

// Only the JSON value true counts.
[[nodiscard]] bool true_arg(const Json& arguments, std::string_view key);
// A JSON integer >= 0 (no fraction, no exponent), else none.
[[nodiscard]] std::optional<std::uint64_t> unsigned_arg(const Json& arguments, std::string_view key);

// A path as one POSIX shell word: unchanged when it holds only letters,
// digits and . _ - / : + @, else single-quoted with ' written as '\''.
using core::shell_quoted;

[[nodiscard]] Json string_array(const std::vector<std::string>& items);

}  // namespace mcp
