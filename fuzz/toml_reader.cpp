// The TOML reader takes shards from any remote. Whatever the bytes, it gives
// a document or an error it can report; a document it accepts is written
// back by the writer, in both layouts, to text that reads as the same value
// and writes again to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "toml/emitter.hpp"
#include "toml/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = toml::parse_document(text);
  if (!document) {
    FUZZ_REQUIRE(!toml::render_report(document.error(), text).empty());
    FUZZ_REQUIRE(!toml::render_report(document.error()).empty());
    return 0;
  }
  for (auto layout : {toml::Layout::Compact, toml::Layout::Pretty}) {
    std::string written = toml::emit_document(*document, layout);
    auto again = toml::parse_document(written);
    FUZZ_REQUIRE(again, again ? std::string() : toml::render_report(again.error(), written));
    FUZZ_REQUIRE(toml::to_value_tree(*again) == toml::to_value_tree(*document), written);
    FUZZ_REQUIRE(toml::emit_document(*again, layout) == written, written);
  }
  return 0;
}
