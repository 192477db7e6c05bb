// The project's label registry and the built-in catalogue of 28 labels.
//
// Only keys of entries that are not archived count as registered for issues;
// archived entries still count as present when the catalogue is merged in.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toml/record.hpp"

namespace model::records {

struct LabelEntry {
  std::string key;
  std::string display_name;
  bool archived = false;
  friend bool operator==(const LabelEntry&, const LabelEntry&) = default;
};

struct LabelRegistry {
  std::vector<LabelEntry> entries;
  friend bool operator==(const LabelRegistry&, const LabelRegistry&) = default;
};

struct CatalogLabel {
  std::string_view key;
  std::string_view description;
};

// The 28 canonical labels in catalogue order.
[[nodiscard]] std::span<const CatalogLabel> label_catalog();

// A registry holding the whole catalogue, nothing archived: the default of a
// whole store without `labels` and the seed of a new store.
[[nodiscard]] LabelRegistry catalog_label_registry();

// Appends, in catalogue order, each catalogue label whose key the registry
// lacks (archived entries count as present). Returns how many were added.
std::size_t append_missing_catalog_labels(LabelRegistry& registry);

// Whether issues may carry `key`: an empty registry accepts every key.
[[nodiscard]] bool is_registered_label(const LabelRegistry& registry, std::string_view key);

}  // namespace model::records

template <>
struct toml::RecordTraits<model::records::LabelEntry> {
  static constexpr std::string_view name = "LabelEntry";
  static const auto& fields() {
    using model::records::LabelEntry;
    static const auto f = std::make_tuple(toml::required("key", &LabelEntry::key),
                                          toml::required("display_name", &LabelEntry::display_name),
                                          toml::defaulted("archived", &LabelEntry::archived, false));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::LabelRegistry> {
  static constexpr std::string_view name = "LabelRegistry";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(toml::defaulted("entries", &model::records::LabelRegistry::entries).skip_empty());
    return f;
  }
};
