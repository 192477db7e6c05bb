// The store-wide scope settings, each an optional key of `store.meta` and the
// legacy whole-store document (`work_style`, `scope_enforcement`). Unset is
// written by leaving the key out; users treat it as `balanced` / `require`.
#pragma once

#include <cstdint>
#include <optional>

#include "toml/record.hpp"

namespace model::records {

enum class WorkStyle : std::uint8_t { Tight, Balanced, Generous };
enum class ScopeEnforcement : std::uint8_t { Require, Warn, Off };

// The scope-size limits a work style sets; a count reaches a limit when it is
// equal to or greater than it.
struct ScopeLimits {
  unsigned warn_subsystems;
  unsigned warn_files;
  unsigned block_subsystems;
  unsigned block_files;
  friend bool operator==(const ScopeLimits&, const ScopeLimits&) = default;
};

enum class ScopeCheck : std::uint8_t { Pass, Warn, Block };

[[nodiscard]] ScopeLimits scope_limits(std::optional<WorkStyle> style);
[[nodiscard]] ScopeCheck check_scope(const ScopeLimits& limits, unsigned subsystems, unsigned files);
[[nodiscard]] ScopeEnforcement effective_scope_enforcement(std::optional<ScopeEnforcement> setting);

}  // namespace model::records

template <>
struct toml::EnumNames<model::records::WorkStyle> {
  static constexpr std::array values{
      std::pair{model::records::WorkStyle::Tight, std::string_view{"tight"}},
      std::pair{model::records::WorkStyle::Balanced, std::string_view{"balanced"}},
      std::pair{model::records::WorkStyle::Generous, std::string_view{"generous"}},
  };
};

template <>
struct toml::EnumNames<model::records::ScopeEnforcement> {
  static constexpr std::array values{
      std::pair{model::records::ScopeEnforcement::Require, std::string_view{"require"}},
      std::pair{model::records::ScopeEnforcement::Warn, std::string_view{"warn"}},
      std::pair{model::records::ScopeEnforcement::Off, std::string_view{"off"}},
  };
};
