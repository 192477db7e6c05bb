/*
 * Holds the built-in label catalog and the operations that seed a label registry from it and check
 * keys against a registry. A new registry can be filled with the whole catalog, and an existing
 * one can be topped up with the keys it lacks. The check looks only at the registry, so a catalog
 * label that was never added to a non-empty registry is not accepted.
 */
#include "model/records/labels.hpp"

#include <algorithm>
#include <array>

namespace model::records {

namespace {

// Adding a label means raising the count: too many initializers do not compile, while a count set
// too high leaves empty entries at the end. The \xE2\x80\x94 bytes are a UTF-8 dash, and the space
// after them matters, since a hex escape swallows any hex digits that follow, such as the "e" of
// "excluded".
constexpr std::array<CatalogLabel, 28> kCatalog{{
    {"feat", "New capability or user-visible behavior"},
    {"fix", "Bug fix"},
    {"refactor", "Code restructuring without behavior change"},
    {"perf", "Performance improvement"},
    {"cleanup", "Dead code, dead files, or obsolete patterns"},
    {"docs", "Documentation"},
    {"test", "Tests"},
    {"chore", "Build, config, CI, or tooling"},
    {"ux", "User-facing experience"},
    {"safety", "Correctness, atomicity, or data integrity"},
    {"breaking", "Breaks existing behavior or API"},
    {"dx", "Developer or agent experience"},
    {"agent", "Behavior visible to or used by AI agents"},
    {"enforcement", "Gates, validation rules, or checks"},
    {"multi-agent", "Multi-agent coordination"},
    {"naming", "Renaming or terminology changes"},
    {"api", "Public API surface changes"},
    {"model", "Data model or store schema"},
    {"config", "Configuration and settings"},
    {"lint", "Static analysis or code quality"},
    {"decision", "Implements or relates to an ADR"},
    {"routine",
     "Prescriptive and weak-model-executable: files named, mechanism fully specified, runnable proof-of-done "
     "through the real surface, no ACCEPTED-ADR semantics in play"},
    {"generated-draft", "System-generated issue from a decision draft"},
    {"urgent", "Interrupt work \xE2\x80\x94 selected first, across plans (DEC-90)"},
    {"important", "High priority within the active plan (DEC-90)"},
    {"mid", "Normal priority within the active plan (DEC-90)"},
    {"later", "Deferred \xE2\x80\x94 selected after unlabeled work (DEC-90)"},
    {"shelved", "Retained knowledge \xE2\x80\x94 excluded from next work, closable without done gates (DEC-90)"},
}};

}  // namespace

// The view points at constant static data, so callers may hold on to it for the life of the
// program.
std::span<const CatalogLabel> label_catalog() { return kCatalog; }

LabelRegistry catalog_label_registry() {
  LabelRegistry registry;
  registry.entries.reserve(kCatalog.size());
  for (const auto& label : kCatalog)
    registry.entries.push_back(LabelEntry{std::string(label.key), std::string(label.description), false});
  return registry;
}

// Compares by key alone, so an existing entry keeps its own description and an archived one is
// neither revived nor duplicated. New entries go to the end in catalog order, and a second call in
// a row adds nothing and returns 0.
std::size_t append_missing_catalog_labels(LabelRegistry& registry) {
  std::size_t added = 0;
  for (const auto& label : kCatalog) {
    const bool present = std::any_of(registry.entries.begin(), registry.entries.end(),
                                     [&](const LabelEntry& e) { return e.key == label.key; });
    if (present) continue;
    registry.entries.push_back(LabelEntry{std::string(label.key), std::string(label.description), false});
    ++added;
  }
  return added;
}

bool is_registered_label(const LabelRegistry& registry, std::string_view key) {
  // An empty registry puts no limit on labels. One that holds only archived entries is not empty,
  // so it accepts no key at all.
  if (registry.entries.empty()) return true;
  // The comparison is exact, including case.
  return std::any_of(registry.entries.begin(), registry.entries.end(),
                     [&](const LabelEntry& e) { return !e.archived && e.key == key; });
}

}  // namespace model::records
