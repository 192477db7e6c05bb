// Random documents written by the emitter must read back as the same value,
// in both layouts and both key orders; and Python's tomllib, an independent
// reader, must read our text the same way.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

#include "core/json.hpp"
#include "toml/emitter.hpp"
#include "toml/parser.hpp"

namespace {

// Builds a random document from a seed, so a failing seed printed by a test can be run again with
// the same standard library. Leaving datetimes out is a choice of the caller.
class Generator {
 public:
  explicit Generator(unsigned seed, bool datetimes) : rng_(seed), datetimes_(datetimes) {}

  toml::Value document() {
    toml::Value root = toml::Value::make_table();
    fill_table(root, 0);
    return root;
  }

 private:
  std::mt19937 rng_;
  bool datetimes_;

  // Both bounds are inclusive, so the result is 0 to n - 1 and n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string text() {
    // Pieces that strain string quoting: runs of one to three quotes, backslashes, control
    // characters, and multi-byte text. Joining up to seven at random also forms longer quote runs.
    static const char* pieces[] = {"a", "Z", "0", " ", "'", "''", "'''", "\"", "\\", "\n", "\t", "\r", "\x01",
                                   "\x7f", "é", "😀", "#", "=", "[", "]", "{", ".", "\"\"\""};
    std::string s;
    int n = pick(8);
    for (int i = 0; i < n; ++i) s += pieces[pick(std::size(pieces))];
    return s;
  }

  std::string key() {
    // A short list, so repeats are frequent and the duplicate check in fill_table matters. The
    // empty key, the space and the dot all need quoting. The name "float" must stay out, because
    // the Python check treats an object with that single key as a tagged float.
    static const char* keys[] = {"a", "b", "key", "issue_id", "with space", "dot.ted", "", "é", "x-y", "Q"};
    return keys[pick(std::size(keys))];
  }

  toml::Value scalar() {
    // With datetimes off the range is 0 to 4, so the default branch cannot be reached.
    switch (pick(datetimes_ ? 6 : 5)) {
      case 0: return toml::Value::make_string(text());
      // The cast to signed 64 bits comes first so that the product can be negative. The largest
      // magnitude is 4294967295 * 65537 = 281479271612415, well past 32 bits but without overflow.
      case 1: return toml::Value::make_integer(static_cast<std::int64_t>(rng_()) * (pick(2) ? 1 : -1) * 65537);
      case 2: {
        // Includes negative zero, values usually printed with an exponent, and 3.0, which must not
        // turn into an integer.
        static const double floats[] = {0.0, -0.0, 1.5, -7.25, 1e-7, 1e21, 0.1, 123456.789, 3.0};
        return toml::Value::make_float(floats[pick(std::size(floats))]);
      }
      case 3: return toml::Value::make_boolean(pick(2));
      case 4: {
        toml::Value arr = toml::Value::make_array();
        int n = pick(4);
        // Roughly one element in four is an integer, so arrays of mixed types occur, and n may be
        // 0 for an empty array.
        for (int i = 0; i < n; ++i) arr.items.push_back(pick(4) ? toml::Value::make_string(text()) : toml::Value::make_integer(i));
        return arr;
      }
      default: return toml::Value::make_datetime("1979-05-27T07:32:00.5Z");
    }
  }

  void fill_table(toml::Value& table, int depth) {
    int n = pick(6);
    for (int i = 0; i < n; ++i) {
      std::string k = key();
      // TOML forbids defining a key twice, so a repeat is skipped and the table ends up with fewer
      // than n entries.
      if (table.find(k)) continue;
      // Of ten kinds, 8 is a table, 9 an array of tables and the rest scalars. At depth 3 the kind
      // is forced to 0, which ends the recursion.
      int kind = depth < 3 ? pick(10) : 0;
      if (kind == 8) {
        toml::Value sub = toml::Value::make_table();
        fill_table(sub, depth + 1);
        table.insert(k, std::move(sub));
      } else if (kind == 9) {
        toml::Value arr = toml::Value::make_array();
        // At least one element, since an empty array has no `[[header]]` form to exercise.
        int m = 1 + pick(3);
        for (int j = 0; j < m; ++j) {
          toml::Value sub = toml::Value::make_table();
          fill_table(sub, depth + 1);
          arr.items.push_back(std::move(sub));
        }
        table.insert(k, std::move(arr));
      } else {
        table.insert(k, scalar());
      }
    }
  }
};

// The same tagged JSON that the Python side prints.
core::Json tagged(const toml::Value& v) {
  // Each scalar is wrapped in a one-key object naming its type, so integer 3 and float 3.0 cannot
  // pass as equal. Arrays and tables stay plain and recurse.
  switch (v.kind) {
    case toml::Kind::String: return {{"string", v.text}};
    case toml::Kind::Integer: return {{"integer", v.integer}};
    // Written as the emitter's text; the Python side turns it back into a number before comparing,
    // so differences in spelling do not count.
    case toml::Kind::Float: return {{"float", toml::emit_float(v.floating)}};
    case toml::Kind::Boolean: return {{"bool", v.boolean}};
    case toml::Kind::Datetime: return {{"datetime", v.text}};
    case toml::Kind::Array: {
      core::Json arr = core::Json::array();
      for (const auto& item : v.items) arr.push_back(tagged(item));
      return arr;
    }
    case toml::Kind::Table: {
      core::Json obj = core::Json::object();
      for (const auto& e : v.entries) obj[e.key] = tagged(e.value);
      return obj;
    }
  }
  return nullptr;
}

}  // namespace

TEST(RoundTrip, EmitterOutputReadsBackAsTheSameValue) {
  // 400 seeds, two key orders and two layouts make 1600 round trips.
  for (unsigned seed = 1; seed <= 400; ++seed) {
    toml::Value doc = Generator(seed, true).document();
    for (bool sorted : {false, true}) {
      toml::Value value = sorted ? toml::to_value_tree(doc) : doc;
      for (auto layout : {toml::Layout::Compact, toml::Layout::Pretty}) {
        std::string text = toml::emit_document(value, layout);
        auto back = toml::parse_document(text);
        ASSERT_TRUE(back) << "seed " << seed << "\n" << text << "\n" << toml::render_report(back.error(), text);
        // Both sides are put in key order first, because the emitter may move entries, for
        // instance plain values ahead of tables.
        EXPECT_TRUE(toml::to_value_tree(*back) == toml::to_value_tree(doc)) << "seed " << seed << "\n" << text;
        // The writer is deterministic: writing what was read gives the same text.
        if (sorted) {
          // Limited to the sorted case: the parsed copy is sorted before it is written, so only
          // text from a sorted value can match it.
          EXPECT_EQ(toml::emit_document(toml::to_value_tree(*back), layout), text);
        }
      }
    }
  }
}

TEST(RoundTrip, AnIndependentReaderAgrees) {
  if (std::system("python3 -c 'import tomllib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 tomllib missing";
  // Has to be a writable array, as mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/toml-diff-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  core::Json expected = core::Json::array();
  const int count = 300;
  for (int i = 0; i < count; ++i) {
    // Datetimes are off because the script's tag function raises TypeError for them. Seeds 1000 to
    // 1299 do not overlap those of the other test.
    toml::Value doc = Generator(1000 + i, false).document();
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Python opens it. Even numbers use Compact, odd ones Pretty.
    std::ofstream(dir / (std::to_string(i) + ".toml"), std::ios::binary)
        << toml::emit_document(doc, i % 2 ? toml::Layout::Pretty : toml::Layout::Compact);
    // Position i in this array must match the file i.toml, as the script pairs them by index.
    expected.push_back(tagged(doc));
  }
  // The script tests bool before int because a Python bool is also an int.
  std::ofstream(dir / "check.py") << R"PY(
import json, sys, tomllib, math
def tag(v):
    if isinstance(v, bool): return {"bool": v}
    if isinstance(v, int): return {"integer": v}
    if isinstance(v, float): return {"float": v}
    if isinstance(v, str): return {"string": v}
    if isinstance(v, list): return [tag(x) for x in v]
    if isinstance(v, dict): return {k: tag(x) for k, x in v.items()}
    raise TypeError(type(v))
def norm(v):
    if isinstance(v, dict):
        if set(v) == {"float"}: return {"float": float(v["float"])}
        return {k: norm(x) for k, x in v.items()}
    if isinstance(v, list): return [norm(x) for x in v]
    return v
d = sys.argv[1]
want = json.load(open(d + "/expected.json"))
bad = 0
for i, exp in enumerate(want):
    got = tag(tomllib.load(open(f"{d}/{i}.toml", "rb")))
    if norm(got) != norm(exp):
        print("mismatch in", i); bad += 1
sys.exit(1 if bad else 0)
)PY";
  std::ofstream(dir / "expected.json") << expected.dump();
  int rc = std::system(("python3 " + (dir / "check.py").string() + " " + dir.string()).c_str());
  // The script exits with 1 on any mismatch, after printing the index. A non-fatal check lets the
  // directory removal below still run.
  EXPECT_EQ(rc, 0);
  std::filesystem::remove_all(dir);
}
