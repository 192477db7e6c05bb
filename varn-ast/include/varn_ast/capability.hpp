// The library's own statement of how well it covers each language.
#pragma once

#include <string>
#include <vector>

#include "varn_ast/language.hpp"

namespace varn_ast {

struct FactCapability {
  std::string kind;
  // Plain text and not an enum, so the compiler does not catch a misspelled level.
  std::string level;  // "full", "partial", "none"
  std::string note;
  friend bool operator==(const FactCapability&, const FactCapability&) = default;
};

struct DetectorCapability {
  std::string category;
  std::string status;  // "active", "degraded", "unavailable"
  std::string note;
  friend bool operator==(const DetectorCapability&, const DetectorCapability&) = default;
};

struct LanguageCapabilities {
  std::vector<FactCapability> facts;
  std::vector<DetectorCapability> detectors;
  std::string id;
  std::string display_name;
  std::string feature;
  // Equality is memberwise and the vectors compare in order, so the same facts listed in another
  // sequence make two languages unequal.
  friend bool operator==(const LanguageCapabilities&, const LanguageCapabilities&) = default;
};

// Comparing two manifests includes both version strings, so equal language lists alone are not
// enough.
struct CapabilityManifest {
  std::vector<LanguageCapabilities> languages;
  std::string schema_version;
  std::string library_version;
  friend bool operator==(const CapabilityManifest&, const CapabilityManifest&) = default;
};

// Being inline, it can be defined in this header and included from many sources without duplicate
// definitions.
inline constexpr const char* kLibraryVersion = "0.4.27";

[[nodiscard]] CapabilityManifest capability_manifest();
[[nodiscard]] float language_support_score(Language language);

}  // namespace varn_ast
