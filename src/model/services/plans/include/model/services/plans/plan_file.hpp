// The older workspace plan file `.kavel/Plan.toml`: read only, as a fallback
// source of root plan positions, and deleted once the plan lives in the
// store.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "toml/record.hpp"

namespace model::services::plans {

struct PlanEntry {
  std::string project_key;  // "local" names this workspace's project
  std::string issue_id;

  friend bool operator==(const PlanEntry&, const PlanEntry&) = default;
};

struct Plan {
  std::vector<PlanEntry> entries;

  friend bool operator==(const Plan&, const Plan&) = default;
};

[[nodiscard]] toml::ReadResult<Plan> deserialize_plan_file(const toml::Value& item);

// `.kavel/Plan.toml` under the workspace root.
[[nodiscard]] std::filesystem::path plan_file_path(const std::filesystem::path& workspace_root);

// The root plan positions the file gives: only entries whose project key is
// "local" in any ASCII case (rewritten "local"), the first of repeated
// (key, issue) pairs. A missing file, text that is not TOML or a record that
// does not read gives no entry.
[[nodiscard]] std::vector<PlanEntry> load_plan_file_entries(const std::filesystem::path& file);

// Deletes the file once its plan has been written into the store. A missing
// file is fine. A file that does not read is kept and the call fails with
// "Kept '<file>': its content does not read (<reason>), so its plan was not
// carried into the store. Fix or remove the file." so positions nobody could
// read are never thrown away unseen.
[[nodiscard]] core::Status remove_plan_file_after_store_write(const std::filesystem::path& file);

}  // namespace model::services::plans

template <>
struct toml::RecordTraits<model::services::plans::PlanEntry> {
  using R = model::services::plans::PlanEntry;
  static constexpr std::string_view name = "PlanEntry";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(toml::required("project_key", &R::project_key), toml::required("issue_id", &R::issue_id));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::services::plans::Plan> {
  using R = model::services::plans::Plan;
  static constexpr std::string_view name = "Plan";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("entries", &R::entries));
    return f;
  }
};
