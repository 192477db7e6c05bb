// The reader takes shards from a remote: mutated input must be refused or
// read, never crash, hang or read out of bounds (this runs under ASan/UBSan
// in the sanitizer build).
#include <gtest/gtest.h>
#include <random>

#include "toml/emitter.hpp"
#include "toml/parser.hpp"

TEST(Mutation, MutatedDocumentsNeverCrashTheReader) {
  const std::string seeds[] = {
      "[header]\nmagic = \"kavel-record\"\nformat_version = 3\nchecksum = \"0123456789abcdef\"\n\n[record]\n"
      "issue_id = \"FIX-01\"\nlabels = [\n    \"a\",\n    \"b\",\n]\n\n[[record.comments]]\nat = 1979-05-27T07:32:00Z\n",
      "a = { b = [1, 2.5e3, 'x', \"\\u00e9\"], c.d = true }\ns = \"\"\"\nline \\\n  more\"\"\"\nl = '''\nraw\\'''\n",
      "x = [[1], [2, [3]], {y = -0x1f}]\n[[t]]\n[t.u]\nv = nan\n",
  };
  static const char tokens[] = "[]{}=.,\"'\\\n\r\t#0123456789abcdefxyzTZ:+-_ \x01\x7f\xc3\xa9\xff";
  std::mt19937 rng(12345);
  for (int round = 0; round < 30000; ++round) {
    std::string doc = seeds[round % std::size(seeds)];
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = doc.empty() ? 0 : rng() % doc.size();
      switch (rng() % 3) {
        case 0:
          if (!doc.empty()) doc[at] = tokens[rng() % (sizeof tokens - 1)];
          break;
        case 1:
          doc.insert(at, 1, tokens[rng() % (sizeof tokens - 1)]);
          break;
        default:
          if (!doc.empty()) doc.erase(at, 1 + rng() % 4);
          break;
      }
    }
    auto parsed = toml::parse_document(doc);
    if (!parsed) {
      // Every failure renders a report without reading outside the text.
      std::string report = toml::render_report(parsed.error(), doc);
      ASSERT_FALSE(report.empty());
      continue;
    }
    // What was read can be written and read again.
    std::string text = toml::emit_document(*parsed, toml::Layout::Pretty);
    auto again = toml::parse_document(text);
    ASSERT_TRUE(again) << doc << "\n---\n" << text << "\n---\n" << toml::render_report(again.error(), text);
  }
}
