// Plan-apply scripts: the TOML files `kavel apply` reads and
// `kavel plan generate` prints. Never stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "toml/record.hpp"

namespace model::records::plan_script {

// An issue is selected when every condition holds; an empty list or an
// absent text sets no condition.
struct PlanMatch {
  std::vector<std::string> ids;
  std::optional<std::string> doc;
  std::vector<std::string> statuses;
  std::vector<std::string> labels_all;
  std::vector<std::string> labels_any;
  std::optional<std::string> text;

  friend bool operator==(const PlanMatch&, const PlanMatch&) = default;
};

struct PlanAction {
  std::string type;  // "move", "archive-doc", "keep-doc"; checked by apply
  std::optional<std::string> to;
  std::optional<PlanMatch> match;  // none selects nothing

  friend bool operator==(const PlanAction&, const PlanAction&) = default;
};

struct Plan {
  std::uint32_t version = 1;
  std::vector<PlanAction> action;

  friend bool operator==(const Plan&, const Plan&) = default;
};

// Parses a script's text; the error is the TOML report (callers wrap it as
// "Invalid plan TOML: {}").
[[nodiscard]] core::Result<Plan> deserialize_plan_script(std::string_view text);
[[nodiscard]] toml::ReadResult<PlanAction> deserialize_plan_action(const toml::Value& value);
[[nodiscard]] toml::ReadResult<PlanMatch> deserialize_plan_match(const toml::Value& value);

// Pretty layout: lists of two or more texts one element a line.
[[nodiscard]] std::string serialize_plan_script(const Plan& plan);

// A document name as an export path: trimmed, "issues-active.md" when empty,
// backslashes made forward slashes, ".md" appended unless present.
[[nodiscard]] std::string normalize_export_path(std::string_view document);

// The export path of a script target, checked before it is used as a file
// name: scripts are outside input, so a target that is absolute, climbs out
// with "..", or holds a NUL byte is refused with "Plan target '<to>' must be
// a relative path inside the issues folder."
[[nodiscard]] core::Result<std::string> checked_export_path(std::string_view document);

enum class StatusClass : std::uint8_t { Active, Backlog, Done, Declined };
// The status a word names: contains DONE or DESCOP -> done; DECLIN or
// SUPERSED -> declined; BACKLOG -> backlog; else active (trimmed, upper-cased).
[[nodiscard]] StatusClass status_word_class(std::string_view word);

// What a selector looks at of one issue.
struct MatchSubject {
  std::string id;
  std::string title;
  std::string description;
  std::string resolution;
  std::string document;  // the issue's source file
  StatusClass status = StatusClass::Active;
  std::vector<std::string> labels;
  std::vector<std::string> files;
};

// True when the issue meets every condition the selector sets: `ids` byte
// for byte; `doc` as export paths; `statuses` by the status each word names;
// `labels_all` / `labels_any` ignoring ASCII case (an issue without labels
// never matches either); `text` ASCII-lower-cased within the lower-cased id,
// title, description or resolution, or within a file path or a label.
[[nodiscard]] bool plan_match_selects(const PlanMatch& match, const MatchSubject& issue);

// The scripts `kavel plan generate` prints, from the workspace's issues in
// workspace order.
// archive: per document (byte order) with done issues, "archive-doc" when
// all are done, else "move" of the done ones, to "archive/<document>".
// rebalance: issues not done that sit in "archive/..." or "archive.md" move
// to "roadmap.md" (backlog) or "workbench.md"; every other document with
// open issues gets a "keep-doc". Actions sorted by type, then target.
[[nodiscard]] Plan generate_archive_plan(const std::vector<MatchSubject>& issues);
[[nodiscard]] Plan generate_rebalance_plan(const std::vector<MatchSubject>& issues);

}  // namespace model::records::plan_script

template <>
struct toml::RecordTraits<model::records::plan_script::PlanMatch> {
  using R = model::records::plan_script::PlanMatch;
  static constexpr std::string_view name = "PlanMatch";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("ids", &R::ids), toml::defaulted("doc", &R::doc),
                                          toml::defaulted("statuses", &R::statuses),
                                          toml::defaulted("labels_all", &R::labels_all),
                                          toml::defaulted("labels_any", &R::labels_any),
                                          toml::defaulted("text", &R::text));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::plan_script::PlanAction> {
  using R = model::records::plan_script::PlanAction;
  static constexpr std::string_view name = "PlanAction";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("type", &R::type), toml::defaulted("to", &R::to),
                                          toml::defaulted("match", &R::match));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::plan_script::Plan> {
  using R = model::records::plan_script::Plan;
  static constexpr std::string_view name = "Plan";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("version", &R::version), toml::required("action", &R::action));
    return f;
  }
};
