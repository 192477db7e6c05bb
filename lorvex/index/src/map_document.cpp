/*
 * Renders a map document as TOML text in the pretty layout, going through its TOML form.
 */
#include "lorvex_index/map_document.hpp"

#include "lorvex_index/toml_form.hpp"
#include "toml/emitter.hpp"

namespace lorvex {

std::string map_document_to_toml(const MapDocument& doc) {
  return toml::emit_document(to_toml_form(doc), toml::Layout::Pretty);
}

}  // namespace lorvex
