// What the history of refs/kavel/store remembers of records the store no
// longer holds.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"

namespace git {

// The file names (without their folder) of every file that some commit of
// the store ref's history removed from `folder` (a path in the store tree,
// ".kavel/records/issues"); empty without a store ref. One history walk.
[[nodiscard]] core::Result<std::vector<std::string>> store_ref_removed_names(const std::string& root,
                                                                            const std::string& folder);

}  // namespace git
