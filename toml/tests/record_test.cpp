/*
 * Reads small record types from TOML text and writes them back, comparing error reports and output
 * byte for byte. The specialisations below describe each enum and struct to the library, and the
 * tests drive reading and writing through those descriptions. Reading goes two ways: straight from
 * the parsed document, where an error can quote the source, or from a converted value tree, where
 * an error names the field path instead. The two ways differ on purpose in some results, so
 * expectations are kept for both.
 */
#include "toml/record.hpp"

#include <gtest/gtest.h>

namespace demo {

enum class Color { Red, Green, Blue };
enum class Theme { Light, Dark };

struct Inner {
  std::string name;
  std::uint32_t count = 0;
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Item {
  std::string id;
  Color color = Color::Red;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::optional<Inner> inner;
  std::vector<Inner> parts;
  bool flag = false;
  // Unsigned 64-bit, so it can hold values above TOML's signed maximum; the writing test relies on
  // that.
  std::uint64_t generation = 0;
  double weight = 0;
  friend bool operator==(const Item&, const Item&) = default;
};

struct Registry {
  std::vector<Inner> entries;
  Theme theme = Theme::Light;
  friend bool operator==(const Registry&, const Registry&) = default;
};

// Has no equality operator, unlike the other records, so tests on it compare the outcome text and
// not the value.
struct Store {
  Registry plan;
  std::string key;
};

}  // namespace demo

// The order of the pairs is visible to users: an unknown name is answered with "expected one of
// `red`, `green`, `blue`" in this order. Reordering them changes the messages the tests expect.
template <>
struct toml::EnumNames<demo::Color> {
  static constexpr std::array values{std::pair{demo::Color::Red, std::string_view{"red"}},
                                     std::pair{demo::Color::Green, std::string_view{"green"}},
                                     std::pair{demo::Color::Blue, std::string_view{"blue"}}};
};

// Capitalised names, unlike the colours, which lets a test show that `dark` does not match `Dark`.
template <>
struct toml::EnumNames<demo::Theme> {
  static constexpr std::array values{std::pair{demo::Theme::Light, std::string_view{"Light"}},
                                     std::pair{demo::Theme::Dark, std::string_view{"Dark"}}};
};

template <>
struct toml::RecordTraits<demo::Inner> {
  // Appears in error text, as in "expected struct Inner", so a rename changes the reports.
  static constexpr std::string_view name = "Inner";
  static const auto& fields() {
    // The tuple order is also the positional order when a record is given as an array: `['q', 2]`
    // sets name to q and count to 2. `['n']` is enough because count has a default, while `[]`
    // fails with "invalid length 0". The tuple is a function-local static, so the returned
    // reference stays valid after the call.
    static const auto f = std::make_tuple(toml::required("name", &demo::Inner::name),
                                          toml::defaulted("count", &demo::Inner::count));
    return f;
  }
};

template <>
struct toml::RecordTraits<demo::Item> {
  static constexpr std::string_view name = "Item";
  static const auto& fields() {
    using demo::Item;
    // Order here decides the order of keys written by to_toml. The modifiers decide what is left
    // out: empty tags are skipped, and so are a zero generation and a zero weight. Parts and flag
    // carry no modifier, so a fresh item still writes `parts = []` and `flag = false`.
    static const auto f = std::make_tuple(
        toml::required("id", &Item::id), toml::defaulted("color", &Item::color, demo::Color::Red),
        toml::optional("note", &Item::note), toml::defaulted("tags", &Item::tags).skip_empty(),
        toml::optional("inner", &Item::inner), toml::defaulted("parts", &Item::parts),
        toml::defaulted("flag", &Item::flag), toml::defaulted("generation", &Item::generation).skip_default(),
        toml::defaulted("weight", &Item::weight).skip_default());
    return f;
  }
};

template <>
struct toml::RecordTraits<demo::Registry> {
  static constexpr std::string_view name = "Registry";
  static const auto& fields() {
    // No field is required, which is what allows an empty table or an empty array to stand for a
    // whole Registry.
    static const auto f = std::make_tuple(toml::defaulted("entries", &demo::Registry::entries).skip_empty(),
                                          toml::defaulted("theme", &demo::Registry::theme));
    return f;
  }
};

template <>
struct toml::RecordTraits<demo::Store> {
  static constexpr std::string_view name = "Store";
  static const auto& fields() {
    // The plan can be read under either key, but errors about it use the main name, `plan`.
    static const auto f = std::make_tuple(toml::defaulted("plan", &demo::Store::plan).with_alias("agenda"),
                                          toml::required("key", &demo::Store::key));
    return f;
  }
};

namespace {

// Reads the document text's root as T on one path; returns "ok" or the report.
template <class T>
std::string outcome(std::string_view text, toml::Path path) {
  auto doc = toml::parse_document(text);
  // The prefix keeps a syntax error from being mistaken for a field error in an expected string.
  if (!doc) return "parse: " + toml::render_report(doc.error(), text);
  // This path hands the source text to render_report, so the report can show line, column and an
  // excerpt.
  if (path == toml::Path::Document) {
    auto r = toml::from_value<T>(*doc, path);
    return r ? "ok" : toml::render_report(r.error(), text);
  }
  // The document is moved from here and must not be used afterwards. The tree report is rendered
  // without the text and ends with an "in `field`" line where a field path is known.
  auto tree = toml::to_value_tree(std::move(*doc));
  auto r = toml::from_value<T>(tree, path);
  return r ? "ok" : toml::render_report(r.error());
}

// With no newline, rfind gives npos, and adding 1 wraps to 0, so a one-line string such as "ok"
// comes back whole.
std::string last_line(const std::string& s) { return s.substr(s.rfind('\n') + 1); }

}  // namespace

TEST(RecordRead, MessagesOnBothPaths) {
  // Rows worth knowing before changing the reader: count accepts 4294967295 and refuses
  // 4294967296, the first value past 32 bits. An enum may be a string or a table with exactly one
  // key whose value is an empty table or array. A datetime counts as a string on the value path
  // but as a map on the document path, so `note` accepts it only on the former. The array `['n',
  // 3, 9]` passes on the document path, which tolerates the extra element, and fails on the other.
  struct Case {
    const char* doc;
    const char* document;  // last line of the document-path report
    const char* value;     // whole value-path report
  } cases[] = {
      {"", "missing field `id`", "missing field `id`"},
      {"id = 5", "invalid type: integer `5`, expected a string", "invalid type: integer `5`, expected a string\nin `id`"},
      {"id = 'a'\ncolor = 'purple'", "unknown variant `purple`, expected one of `red`, `green`, `blue`",
       "unknown variant `purple`, expected one of `red`, `green`, `blue`\nin `color`"},
      {"id = 'a'\ncolor = { green = {} }", "ok", "ok"},
      {"id = 'a'\ncolor = { green = [] }", "ok", "ok"},
      {"id = 'a'\n[color.blue]", "ok", "ok"},
      {"id = 'a'\ncolor = {}", "wanted exactly 1 element, found 0 elements",
       "wanted exactly 1 element, found 0 elements\nin `color`"},
      {"id = 'a'\ncolor = { red = {}, blue = [] }", "wanted exactly 1 element, more than 1 element",
       "wanted exactly 1 element, more than 1 element\nin `color`"},
      {"id = 'a'\ncolor = { red = 1 }", "expected table, found integer", "expected table, found integer\nin `color`"},
      {"id = 'a'\ncolor = { red = 1979-05-27 }", "expected table, found datetime",
       "expected table, found datetime\nin `color`"},
      {"id = 'a'\ncolor = { red = [1] }", "expected empty array", "expected empty array\nin `color`"},
      {"id = 'a'\ncolor = { red = { a = 1 } }", "expected empty table", "expected empty table\nin `color`"},
      {"id = 'a'\ncolor = { Red = {} }", "unknown variant `Red`, expected one of `red`, `green`, `blue`",
       "unknown variant `Red`, expected one of `red`, `green`, `blue`\nin `color`"},
      {"id = 'a'\ncolor = 3", "wanted string or table", "invalid type: unit variant, expected string only\nin `color`"},
      {"id = 'a'\ncolor = 1979-05-27", "wanted string or table",
       "unknown variant `1979-05-27`, expected one of `red`, `green`, `blue`\nin `color`"},
      {"id = 'a'\nnote = 1979-05-27T07:32:00Z", "invalid type: map, expected a string", "ok"},
      {"id = 1979-05-27T07:32:00Z", "invalid type: map, expected a string", "ok"},
      {"id = 'a'\ngeneration = -1", "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u64\nin `generation`"},
      {"id = 'a'\ninner = { name = 'n', count = 4294967296 }", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32\nin `inner.count`"},
      {"id = 'a'\ninner = { name = 'n', count = 4294967295 }", "ok", "ok"},
      {"id = 'a'\ninner = { name = 'n', count = 1.5 }", "invalid type: floating point `1.5`, expected u32",
       "invalid type: floating point `1.5`, expected u32\nin `inner.count`"},
      {"id = 'a'\ninner = { name = 'n', count = 2.0 }", "invalid type: floating point `2.0`, expected u32",
       "invalid type: floating point `2.0`, expected u32\nin `inner.count`"},
      {"id = 'a'\nflag = 'yes'", "invalid type: string \"yes\", expected a boolean",
       "invalid type: string \"yes\", expected a boolean\nin `flag`"},
      {"id = 'a'\nweight = 'x'", "invalid type: string \"x\", expected f64",
       "invalid type: string \"x\", expected f64\nin `weight`"},
      {"id = 'a'\nweight = 3", "ok", "ok"},
      {"id = 'a'\ntags = {}", "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence\nin `tags`"},
      {"id = 'a'\ntags = ['x', 2]", "invalid type: integer `2`, expected a string",
       "invalid type: integer `2`, expected a string\nin `tags`"},
      {"id = 'a'\ninner = \"x\\\"y\"", "invalid type: string \"x\\\"y\", expected struct Inner",
       "invalid type: string \"x\\\"y\", expected struct Inner\nin `inner`"},
      {"id = 'a'\ninner = true", "invalid type: boolean `true`, expected struct Inner",
       "invalid type: boolean `true`, expected struct Inner\nin `inner`"},
      {"id = 'a'\ninner = []", "invalid length 0, expected struct Inner with 2 elements",
       "invalid length 0, expected struct Inner with 2 elements\nin `inner`"},
      {"id = 'a'\ninner = ['n']", "ok", "ok"},
      {"id = 'a'\ninner = ['n', 3, 9]", "ok", "invalid length 3, expected fewer elements in array\nin `inner`"},
      {"id = 'a'\ninner = 1979-05-27T00:00:00Z", "missing field `name`",
       "invalid type: string \"1979-05-27T00:00:00Z\", expected struct Inner\nin `inner`"},
      {"id = 'a'\n[inner]\ncount = 2", "missing field `name`", "missing field `name`\nin `inner`"},
      {"id = 'a'\n[[parts]]\nname = 'p'\n[[parts]]\ncount = 1", "missing field `name`",
       "missing field `name`\nin `parts`"},
      {"id = 'a'\nparts = [{ name = 'p' }, ['q', 2]]", "ok", "ok"},
      // Several faults: the document path meets them in text order, the
      // value path in key order.
      {"tags = 1\nid = 2", "invalid type: integer `1`, expected a sequence",
       "invalid type: integer `2`, expected a string\nin `id`"},
      {"tags = 1", "invalid type: integer `1`, expected a sequence",
       "invalid type: integer `1`, expected a sequence\nin `tags`"},
      {"id = 'a'\nextra = [1, { b = 2 }]\n[deep.er]\nx = 1\n[[more]]\ny = 'z'", "ok", "ok"},
      {"ID = 'a'", "missing field `id`", "missing field `id`"},
  };
  for (const auto& c : cases) {
    // Only the last line is compared here, since the position and excerpt above it have their own
    // test. The document text is printed on failure because the rows have no names.
    EXPECT_EQ(last_line(outcome<demo::Item>(c.doc, toml::Path::Document)), c.document) << c.doc;
    EXPECT_EQ(outcome<demo::Item>(c.doc, toml::Path::ValueTree), c.value) << c.doc;
  }
}

TEST(RecordRead, DocumentPathReportPointsAtTheValue) {
  // The value -3 starts at column 31 and is two characters wide, hence two carets.
  EXPECT_EQ(outcome<demo::Item>("id = 'a'\ninner = { name = 'n', count = -3 }\n", toml::Path::Document),
            "TOML parse error at line 2, column 31\n  |\n2 | inner = { name = 'n', count = -3 }\n"
            "  |                               ^^\ninvalid value: integer `-3`, expected u32");
  // A missing field has no text of its own to point at, so the report marks the header of the
  // table that lacks it, all seven characters of `[inner]`.
  EXPECT_EQ(outcome<demo::Item>("id = 'a'\n\n[inner]\ncount = 2\n", toml::Path::Document),
            "TOML parse error at line 3, column 1\n  |\n3 | [inner]\n  | ^^^^^^^\nmissing field `name`");
  EXPECT_EQ(outcome<demo::Item>("", toml::Path::Document),
            "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `id`");
}

TEST(RecordRead, AllDefaultedRecordsAcceptEmptyForms) {
  // The datetime is accepted because the document path sees it as a map without any known key,
  // leaving all fields at their defaults.
  for (const char* doc : {"r = {}", "r = []", "r = 1979-05-27T00:00:00Z"}) {
    auto parsed = toml::parse_document(doc);
    ASSERT_TRUE(parsed);
    auto r = toml::from_value<demo::Registry>(*parsed->find("r"), toml::Path::Document);
    ASSERT_TRUE(r) << doc << ": " << r.error().message;
    EXPECT_EQ(*r, demo::Registry{});
  }
  // The same datetime through the tree is a string, so the record is refused there even though
  // nothing in it is required.
  auto tree = toml::to_value_tree(*toml::parse_document("r = 1979-05-27T00:00:00Z"));
  auto r = toml::from_value<demo::Registry>(*tree.find("r"), toml::Path::ValueTree);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: string \"1979-05-27T00:00:00Z\", expected struct Registry");
}

TEST(RecordRead, EnumNamesAreCaseSensitiveAndListedInOrder) {
  auto r = outcome<demo::Registry>("theme = 'dark'", toml::Path::ValueTree);
  // Two names are joined with "or", where three are listed after "one of". Light comes first
  // because it is declared first; alphabetical order would put Dark ahead.
  EXPECT_EQ(r, "unknown variant `dark`, expected `Light` or `Dark`\nin `theme`");
}

TEST(RecordRead, AliasAndKeyTogetherAreADuplicateField) {
  // Both tables are empty, yet the second still counts as a duplicate: presence of the key
  // matters, not its content.
  EXPECT_EQ(last_line(outcome<demo::Store>("key = 'k'\n[plan]\n[agenda]\n", toml::Path::Document)),
            "duplicate field `plan`");
  EXPECT_EQ(outcome<demo::Store>("key = 'k'\n[agenda]\ntheme = 'Dark'\n", toml::Path::Document), "ok");
  // The required `key` is absent as well, so this also fixes that the duplicate is reported ahead
  // of the missing field.
  EXPECT_EQ(outcome<demo::Store>("[plan]\n[agenda]\n", toml::Path::ValueTree), "duplicate field `plan`");
}

TEST(RecordWrite, OmissionsAndDeclarationOrder) {
  demo::Item item;
  item.id = "ISS-01";
  // Unset note and inner vanish, as do the empty tags and the zero generation and weight.
  EXPECT_EQ(toml::to_toml(item, toml::Layout::Pretty),
            "id = \"ISS-01\"\ncolor = \"red\"\nparts = []\nflag = false\n");
  // An empty string is still a set optional, so it is written as `note = ""` and not dropped.
  item.note = "";
  // Deliberately out of alphabetical order: array elements keep their order even when keys are
  // sorted.
  item.tags = {"b", "a"};
  item.inner = demo::Inner{"n", 2};
  item.parts = {demo::Inner{"p", 0}};
  item.generation = ~0ULL;  // beyond TOML's integers: saturates
  // A whole number must be written as 960.0, otherwise the text would read back as a TOML integer.
  item.weight = 960;
  // Inner and parts are declared before flag but come out last. Once a table header is written,
  // following plain keys would belong to that table, so these have to precede it.
  EXPECT_EQ(toml::to_toml(item, toml::Layout::Pretty),
            "id = \"ISS-01\"\ncolor = \"red\"\nnote = \"\"\ntags = [\n    \"b\",\n    \"a\",\n]\nflag = false\n"
            "generation = 9223372036854775807\nweight = 960.0\n\n[inner]\nname = \"n\"\ncount = 2\n\n"
            "[[parts]]\nname = \"p\"\ncount = 0\n");
  // Going through to_tree sorts the keys, so color leads and id comes later. Here `[[parts]]`
  // stands ahead of `[inner]`, the reverse of the output above.
  EXPECT_EQ(toml::emit_document(toml::to_tree(item), toml::Layout::Compact),
            "color = \"red\"\nflag = false\ngeneration = 9223372036854775807\nid = \"ISS-01\"\nnote = \"\"\n"
            "tags = [\"b\", \"a\"]\nweight = 960.0\n\n[[parts]]\ncount = 0\nname = \"p\"\n\n"
            "[inner]\ncount = 2\nname = \"n\"\n");
}

TEST(RecordWrite, RoundTripsOnBothPaths) {
  demo::Item item;
  // Mixes both quote kinds, a backslash and a newline, so no simple unescaped quoting can hold it.
  item.id = "it's a \"test\"\\ with\nlines";
  item.color = demo::Color::Blue;
  item.note = "C:\\notes";
  item.tags = {"x"};
  // Pairs a non-ASCII name with the largest 32-bit count.
  item.inner = demo::Inner{"ü", 4294967295u};
  item.parts = {demo::Inner{"a", 1}, demo::Inner{"b", 2}};
  item.flag = true;
  // Kept within TOML's integer range, because a saturated value would not compare equal after
  // reading.
  item.generation = 42;
  item.weight = -7.5;
  for (auto layout : {toml::Layout::Compact, toml::Layout::Pretty}) {
    std::string text = toml::to_toml(item, layout);
    // First route: record to text and back on the library's direct record reader.
    auto back = toml::parse_record<demo::Item>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, item);
    // Second route: record to tree to text, then parsed and read through a value tree. Key order
    // differs from the first text, but the resulting item must be equal.
    std::string tree_text = toml::emit_document(toml::to_tree(item), layout);
    auto doc = toml::parse_document(tree_text);
    ASSERT_TRUE(doc);
    auto from_tree = toml::from_value<demo::Item>(toml::to_value_tree(*doc), toml::Path::ValueTree);
    ASSERT_TRUE(from_tree) << toml::render_report(from_tree.error());
    EXPECT_EQ(*from_tree, item);
    // Writing what was read gives the same bytes.
    EXPECT_EQ(toml::to_toml(*back, layout), text);
  }
}
