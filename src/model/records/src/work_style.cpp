/*
 * Supplies the scope limits for a work style and grades subsystem and file counts against them;
 * unset settings fall back to Balanced and Require.
 */
#include "model/records/work_style.hpp"

namespace model::records {

ScopeLimits scope_limits(std::optional<WorkStyle> style) {
  switch (style.value_or(WorkStyle::Balanced)) {
    case WorkStyle::Tight: return {2, 3, 3, 5};
    case WorkStyle::Balanced: return {3, 5, 5, 8};
    case WorkStyle::Generous: return {4, 8, 6, 12};
  }
  return {3, 5, 5, 8};
}

// A count equal to its limit already triggers it, and either count alone is enough. Block is
// tested first so that the stricter result wins.
ScopeCheck check_scope(const ScopeLimits& limits, unsigned subsystems, unsigned files) {
  if (subsystems >= limits.block_subsystems || files >= limits.block_files) return ScopeCheck::Block;
  if (subsystems >= limits.warn_subsystems || files >= limits.warn_files) return ScopeCheck::Warn;
  return ScopeCheck::Pass;
}

ScopeEnforcement effective_scope_enforcement(std::optional<ScopeEnforcement> setting) {
  return setting.value_or(ScopeEnforcement::Require);
}

}  // namespace model::records
