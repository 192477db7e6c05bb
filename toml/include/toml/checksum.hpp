// Record checksums: FNV-1a 64 over the record written alone as a document in
// the compact layout (every list on one line). A table in declaration order
// gives the declared-order text, a value tree the sorted text.
#pragma once

#include <string>

#include "core/fnv.hpp"
#include "toml/emitter.hpp"

namespace toml {

[[nodiscard]] inline std::string checksum_text(const Value& record) {
  return emit_document(record, Layout::Compact);
}

// 16 lower-case hexadecimal digits.
[[nodiscard]] inline std::string record_checksum(const Value& record) {
  return core::fnv1a64_hex(checksum_text(record));
}

}  // namespace toml
