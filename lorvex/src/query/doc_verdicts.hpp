// The freshness verdicts of the documented symbols, kept beside the index
// ("doc_verdicts.bin" in the index folder) for each file whose live text is
// its blob of HEAD, keyed by that blob id: a later call with the same HEAD,
// the file's stamp unchanged and the same symbols to judge takes them as
// they were, without git blame, the history file or reading the source.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "query/doc_health.hpp"

namespace lorvex::query {

inline constexpr std::string_view kDocVerdictsFileName = "doc_verdicts.bin";

// One file's documented counted symbols, in list order.
using DocFreshnessGroup = std::pair<std::string_view, std::vector<const SymbolEntry*>>;

// The verdicts of every group's symbols, groups in the order given: those
// kept for a group when they still hold, the others judged through git
// (one blame per file, the runs overlapping), and kept again when judged
// anew. A missing, damaged or stale table gives the same verdicts.
[[nodiscard]] std::vector<FreshnessVerdict> judge_doc_freshness(const std::filesystem::path& root,
                                                                const std::vector<DocFreshnessGroup>& groups);

}  // namespace lorvex::query
