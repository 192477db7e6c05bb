// The documentation health of a mapped project: how many public symbols carry
// documentation, how informative it is, whether it is older than the source
// it describes, how many production files have an authored meaning and
// belong to a subsystem. Shown by summary, docs and gaps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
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

// The accounting class alone of one symbol (no language is looked up), with
// the kind of its file when files.json lists it.
[[nodiscard]] SymbolDocClass doc_class_of(const SymbolEntry& symbol, std::optional<FileKind> file_kind);
// One symbol, with the kind of its file when files.json lists it.
[[nodiscard]] ClassifiedSymbol classify_doc_symbol(const SymbolEntry& symbol, std::optional<FileKind> file_kind);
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

struct LanguageRatio {
  std::string language;
  HealthMeasure measure;
};

struct LanguageFreshness {
  std::string language;
  std::uint64_t fresh = 0, verified = 0, stale = 0, unavailable = 0, unsupported = 0;
  CoverageStatus status = CoverageStatus::NotApplicable;
};

struct NameCount {
  std::string name;
  std::uint64_t count = 0;
};

// The typed health record. Every by-language list is in ascending order of
// the language name ("unknown" for a file without a known language), every
// name count in ascending order of the name.
struct DocumentationHealth {
  std::string schema = "lorvex-doc-health/1";
  bool complete = false;
  HealthMeasure presence;  // documented / counted public symbols
  std::uint64_t missing = 0;
  std::vector<LanguageRatio> presence_by_language;
  HealthMeasure quality;  // informative / documented
  std::uint64_t too_short = 0;
  std::uint64_t restates_name = 0;
  std::vector<LanguageRatio> quality_by_language;
  HealthMeasure meaning;  // authored / production files
  std::uint64_t proposed = 0;
  std::vector<LanguageRatio> meaning_by_language;
  HealthMeasure freshness;  // fresh / documented symbols whose form can be verified
  std::uint64_t candidates = 0, verified = 0, stale = 0, unavailable = 0, unsupported = 0;
  std::vector<LanguageFreshness> freshness_by_language;
  HealthMeasure accounting;  // assigned to a subsystem / production files
  std::uint64_t unassigned = 0;
  std::uint64_t excluded_non_production = 0;
  std::vector<LanguageRatio> accounting_by_language;
  std::vector<NameCount> excluded_by_context;   // non-production files by kind
  std::vector<NameCount> excluded_by_language;  // non-production files by language
  std::uint64_t exclusions = 0;                 // public symbols left out of the count
  std::vector<NameCount> exclusions_by_reason;  // trait_implementation, or the file kind
  std::vector<NameCount> exclusions_by_language;
};

// What a health report takes from the three lists alone (every measure but
// freshness): by language the hits and the total of each ratio, and the
// counts of what is left out. Sums of parts, so the counts of parts of the
// lists add up to the counts of the whole.
struct DocHealthCounts {
  using Ratios = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;  // language -> (hits, total)
  Ratios presence;    // documented of counted public symbols
  Ratios quality;     // informative of documented ones
  Ratios meaning;     // authored of production files
  Ratios accounting;  // assigned of production files
  std::uint64_t too_short = 0, restates_name = 0, exclusions = 0, excluded_non_production = 0;
  std::map<std::string, std::uint64_t> exclusions_by_reason, exclusions_by_language;
  std::map<std::string, std::uint64_t> excluded_by_context, excluded_by_language;

  // One classified symbol, and one file (the last entry of its path) with
  // whether a subsystem holds it.
  void add_symbol(const ClassifiedSymbol& symbol);
  void add_file(const FileEntry& file, bool assigned);
  void add(const DocHealthCounts& other);
  // Takes away what `other`, a part of these counts, added: what falls to
  // nothing goes, as if it had never been added.
  void remove(const DocHealthCounts& other);
  friend bool operator==(const DocHealthCounts&, const DocHealthCounts&) = default;
};

// The counts of the whole lists.
[[nodiscard]] DocHealthCounts count_doc_health(const std::vector<FileEntry>& files,
                                               const std::vector<ClassifiedSymbol>& classified,
                                               const std::vector<SubsystemIndex>& subsystems);

// The verdict on one documented counted symbol's documentation.
struct FreshnessVerdict {
  enum class Kind : std::uint8_t { Fresh, Stale, Unavailable, Unsupported } kind = Kind::Unavailable;
  const SymbolEntry* symbol = nullptr;
  std::optional<std::string> language;
  std::string reason;  // Unavailable and Unsupported: why
};

// The verdicts of every counted symbol with documentation, files in
// ascending path order, each file's symbols in list order; git runs once
// for the history and once per file.
[[nodiscard]] std::vector<FreshnessVerdict> doc_freshness_verdicts(const std::filesystem::path& root,
                                                                   const std::vector<ClassifiedSymbol>& classified);

// The same for the documented counted symbols given, in the order given
// (each file's in list order).
[[nodiscard]] std::vector<FreshnessVerdict> doc_freshness_verdicts(const std::filesystem::path& root,
                                                                   const std::vector<const SymbolEntry*>& documented);

// The report from the counts and the freshness verdicts.
[[nodiscard]] DocumentationHealth doc_health_report(const DocHealthCounts& counts,
                                                    const std::vector<FreshnessVerdict>& verdicts);

// The report over the three lists; `verdicts` when the caller has them
// already (else they are computed).
[[nodiscard]] DocumentationHealth document_health_report(const std::filesystem::path& root,
                                                         const std::vector<FileEntry>& files,
                                                         const std::vector<SymbolEntry>& symbols,
                                                         const std::vector<SubsystemIndex>& subsystems,
                                                         const std::vector<FreshnessVerdict>* verdicts = nullptr);

// What a file without an authored meaning should get, by the text after its
// last "." (exact): module docs in the language's own form, or the
// documentation of the file's dominant symbol.
[[nodiscard]] std::string_view module_doc_advice(std::string_view path);

// The health block, every line ending with a line break.
[[nodiscard]] std::string format_doc_status(const DocumentationHealth& health);

// The record as a JSON object (members in ascending byte order).
[[nodiscard]] core::Json documentation_health_json(const DocumentationHealth& health);

}  // namespace lorvex::query
