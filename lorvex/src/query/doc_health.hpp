// The documentation health of a mapped project: how many public symbols carry
// documentation, how informative it is, how many production files have an
// authored meaning and belong to a subsystem. Shown by summary (and later by
// docs, gaps and the architecture pages).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lorvex_index/records.hpp"
#include "lorvex_index/symbols.hpp"

namespace lorvex::query {

// The accounting class of one symbol: counted (public, in a production file
// or a file the index does not list, not a trait implementation), not
// public, a trait implementation, or excluded by the kind of its file.
struct SymbolDocClass {
  enum class Kind : std::uint8_t { Counted, NonPublic, TraitImplementation, ExcludedFileKind } kind = Kind::Counted;
  FileKind file_kind = FileKind::Production;  // ExcludedFileKind
};

struct ClassifiedSymbol {
  std::optional<std::string> language;
  const SymbolEntry* symbol = nullptr;
  SymbolDocClass doc_class;
  bool has_doc = false;
};

[[nodiscard]] std::vector<ClassifiedSymbol> classify_doc_symbols(const std::vector<FileEntry>& files,
                                                                 const std::vector<SymbolEntry>& symbols);

// Fine, too short (a first sentence of at most four words) or restating the
// symbol's name.
struct DocStats {
  enum class Kind : std::uint8_t { Fine, TooShort, RestatesName } kind = Kind::Fine;
  std::size_t words = 0;  // TooShort
};
[[nodiscard]] DocStats incremental_doc_stats(const SymbolEntry& symbol);

struct HealthMeasure {
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 0;
  std::uint64_t remaining = 0;
  CoverageStatus status = CoverageStatus::NotApplicable;
};

struct DocumentationHealth {
  bool complete = false;
  HealthMeasure presence;
  std::uint64_t missing = 0;
  HealthMeasure quality;
  std::uint64_t too_short = 0;
  std::uint64_t restates_name = 0;
  HealthMeasure meaning;
  std::uint64_t proposed = 0;
  HealthMeasure freshness;
  std::uint64_t candidates = 0, verified = 0, stale = 0, unavailable = 0, unsupported = 0;
  HealthMeasure accounting;
  std::uint64_t unassigned = 0;
  std::uint64_t excluded_non_production = 0;
  std::uint64_t exclusions = 0;
};

// Freshness of documentation against the history of its symbol is not
// measured yet: every documented counted symbol is reported unavailable.
[[nodiscard]] DocumentationHealth document_health_report(const std::filesystem::path& root,
                                                         const std::vector<FileEntry>& files,
                                                         const std::vector<SymbolEntry>& symbols,
                                                         const std::vector<SubsystemIndex>& subsystems);

// The health block, every line ending with a line break.
[[nodiscard]] std::string format_doc_status(const DocumentationHealth& health);

}  // namespace lorvex::query
