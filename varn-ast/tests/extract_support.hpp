// One-line renderings of extracted records, so table tests compare whole
// records against exact expected texts.
#pragma once

#include <string>
#include <vector>

#include "varn_ast/facts.hpp"

namespace varn_ast::testing {

// Only an absent value prints "-"; a present but empty string prints as nothing, so the two remain
// distinct in expected texts.
inline std::string opt_text(const std::optional<std::string>& value) { return value ? *value : "-"; }

inline std::string param_text(const Parameter& p) {
  // The order follows the numeric parameter kinds 0 to 3. Any number from 4 up prints "?" instead
  // of indexing past the table.
  static const char* kinds[] = {"recv", "pos", "var", "def"};
  return opt_text(p.name) + ":" + opt_text(p.type_text) + "/" + (p.kind < 4 ? kinds[p.kind] : "?");
}

inline const char* visibility_word(DefinitionVisibility v) {
  switch (v) {
    case DefinitionVisibility::Public: return "pub";
    case DefinitionVisibility::Internal: return "int";
    case DefinitionVisibility::Private: return "priv";
    case DefinitionVisibility::Unknown: return "unk";
  }
  // Reached only by a number that matches no enumerator, which can happen because callers may cast
  // a plain integer to this type. With no default label, compilers can still warn when a new
  // enumerator is not handled.
  return "?";
}

// "name owner vis count (params) -> ret/shape {metadata without liveness}"
inline std::string function_text(const FunctionDef& f) {
  std::string out = f.name + " " + opt_text(f.owning_type) + " " + visibility_word(f.visibility) + " " +
                    std::to_string(f.parameter_count) + " (";
  for (std::size_t i = 0; i < f.parameters.size(); ++i) out += (i ? ", " : "") + param_text(f.parameters[i]);
  out += ")";
  if (f.return_type) out += " -> " + f.return_type->text + "/" + std::to_string(f.return_type->category);
  out += " {";
  // The comma depends on whether something was already printed and not on the position in the map,
  // since the skipped key may come first. Two printed entries give "{a=1,b=2}".
  bool first = true;
  for (const auto& [key, value] : f.metadata) {
    if (key == "liveness_visibility") continue;
    out += (first ? "" : ",") + key + "=" + value;
    first = false;
  }
  return out + "}";
}

inline std::vector<std::string> function_texts(const std::vector<FunctionDef>& functions) {
  std::vector<std::string> out;
  for (const auto& f : functions) out.push_back(function_text(f));
  return out;
}

}  // namespace varn_ast::testing
