/*
 * Pins down how people are stored as TOML: single PersonRecord values, the PeopleRegistry list
 * around them, and the checks that turn ids and avatars into parts of file names. Documents are
 * read along two paths, Path::Document and Path::ValueTree, and the expected result is either "ok"
 * or the full error text, ending in the key at fault. The writing tests feed what the serializers
 * produce back into the readers and compare whole records, so a field lost on either side shows
 * up.
 */
#include "model/records/people_record.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace model::records {
namespace {

using testing::outcome;
using testing::read_as;
using toml::Path;

TEST(PersonRecord, ReadsAndRefusesOnBothPaths) {
  struct Case {
    const char* name;
    const char* text;  // the person is the value of `p`
    std::string document;
    std::string value_tree;
  };
  // Only user_id and name are required, so an array of two is accepted although the length message
  // speaks of 5 elements. The paths differ in two ways. Surplus array items are ignored by
  // Document and refused by ValueTree, and a date-time is a map to Document but a string to
  // ValueTree. That is why a date-time user_id is accepted by ValueTree alone, and why a bare
  // date-time is reported by Document as a missing user_id.
  const Case cases[] = {
      {"id and name", "p = {user_id = \"ann\", name = \"Ann\"}", "ok", "ok"},
      {"all five, bio first", "p = {bio = \"b\", title = \"t\", avatar = \"stored:png\", name = \"N\", user_id = \"u\"}",
       "ok", "ok"},
      {"nothing", "p = {}", "missing field `user_id`", "missing field `user_id`"},
      {"no name", "p = {user_id = \"u\"}", "missing field `name`", "missing field `name`"},
      {"other capitals", "p = {User_Id = \"u\", name = \"N\"}", "missing field `user_id`", "missing field `user_id`"},
      {"extra key", "p = {user_id = \"u\", name = \"N\", email = \"e\"}", "ok", "ok"},
      {"integer name", "p = {user_id = \"u\", name = 7}", "invalid type: integer `7`, expected a string in name",
       "invalid type: integer `7`, expected a string in name"},
      // Text order against byte order decides which bad value is reported.
      {"two bad values", "p = {user_id = 1, name = 2}", "invalid type: integer `1`, expected a string in user_id",
       "invalid type: integer `2`, expected a string in name"},
      {"date-time id", "p = {user_id = 2025-01-01T00:00:00Z, name = \"N\"}",
       "invalid type: map, expected a string in user_id", "ok"},
      {"array of two", "p = [\"u\", \"N\"]", "ok", "ok"},
      {"array of one", "p = [\"u\"]", "invalid length 1, expected struct PersonRecord with 5 elements",
       "invalid length 1, expected struct PersonRecord with 5 elements"},
      {"empty array", "p = []", "invalid length 0, expected struct PersonRecord with 5 elements",
       "invalid length 0, expected struct PersonRecord with 5 elements"},
      {"array of seven", "p = [\"u\", \"N\", \"a\", \"t\", \"b\", \"x\", \"y\"]", "ok",
       "invalid length 7, expected fewer elements in array"},
      {"text", "p = \"ann\"", "invalid type: string \"ann\", expected struct PersonRecord",
       "invalid type: string \"ann\", expected struct PersonRecord"},
      {"date-time", "p = 2025-01-01T00:00:00Z", "missing field `user_id`",
       "invalid type: string \"2025-01-01T00:00:00Z\", expected struct PersonRecord"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_as<PersonRecord>(c.text, Path::Document, "p")), c.document) << c.name;
    EXPECT_EQ(outcome(read_as<PersonRecord>(c.text, Path::ValueTree, "p")), c.value_tree) << c.name;
  }
}

// The input starts with bio and carries an unknown email: the output is back in declared order and
// email is gone. The empty title was present, so it is written as `title = ""`, whereas the absent
// avatar gets no line at all.
TEST(PersonRecord, WritesDeclarationOrderAndKeepsPresentEmptyTexts) {
  auto r = read_as<PersonRecord>("bio = \"Writes code.\"\nname = \"Ann\"\ntitle = \"\"\nuser_id = \"ann\"\nemail = \"x\"\n",
                                 Path::Document);
  ASSERT_TRUE(r);
  EXPECT_EQ(serialize_person_record(*r), "user_id = \"ann\"\nname = \"Ann\"\ntitle = \"\"\nbio = \"Writes code.\"\n");
  std::vector<std::string> keys;
  for (const auto& e : person_record_to_toml_value(*r).entries) keys.push_back(e.key);
  // The tree form is sorted by key instead, and the absent avatar has no entry here either.
  EXPECT_EQ(keys, (std::vector<std::string>{"bio", "name", "title", "user_id"}));
  auto minimal = read_as<PersonRecord>("p = [\"u\", \"N\"]", Path::Document, "p");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(serialize_person_record(*minimal), "user_id = \"u\"\nname = \"N\"\n");
}

TEST(PersonRecord, EveryWriterReadsBackEqual) {
  // All five fields are set, and the quotes and the line break force the writer to escape and the
  // parser to undo it.
  const PersonRecord p{"ann", "Ann \"A\"", "stored:webp", "Lead", "Line\nbreak"};
  auto from_text = toml::parse_record<PersonRecord>(serialize_person_record(p));
  ASSERT_TRUE(from_text);
  EXPECT_EQ(*from_text, p);
  EXPECT_EQ(serialize_person_record(*from_text), serialize_person_record(p));
  auto from_tree = person_record_from_content(person_record_to_toml_value(p));
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(*from_tree, p);
}

TEST(PeopleRegistry, ReadsWholeOrNothingAndWritesInOrder) {
  struct Case {
    const char* name;
    const char* text;
    std::string expected;
    std::size_t count;
  };
  // One bad entry fails the whole read: "second lacks name" returns an error, not the valid people
  // a and c. In the array form the first item is the entries list, holding two people as arrays,
  // and the trailing 1 is surplus that this path ignores. A date-time counts as a map without
  // `entries`, hence an empty registry.
  const Case cases[] = {
      {"no entries", "people = {}", "ok", 0},
      {"empty entries", "people = {entries = []}", "ok", 0},
      {"date-time", "people = 2025-01-01T00:00:00Z", "ok", 0},
      {"array form", "people = [[[\"a\", \"A\"], [\"b\", \"B\"]], 1]", "ok", 2},
      {"duplicates kept", "people = {entries = [{user_id = \"a\", name = \"A\"}, {user_id = \"a\", name = \"B\"}]}",
       "ok", 2},
      {"second lacks name",
       "[[people.entries]]\nuser_id = \"a\"\nname = \"A\"\n[[people.entries]]\nuser_id = \"b\"\n[[people.entries]]\n"
       "user_id = \"c\"\nname = \"C\"\n",
       "missing field `name` in entries", 0},
      {"entries not a list", "people = {entries = 3}", "invalid type: integer `3`, expected a sequence in entries", 0},
      {"boolean", "people = true", "invalid type: boolean `true`, expected struct PeopleRegistry", 0},
  };
  for (const auto& c : cases) {
    auto r = read_as<PeopleRegistry>(c.text, Path::Document, "people");
    EXPECT_EQ(outcome(r), c.expected) << c.name;
    if (r) {
      EXPECT_EQ(r->entries.size(), c.count) << c.name;
    }
  }
  // The ids run c, a, b so that any sorting by the writer or the reader would show.
  PeopleRegistry reg{{{"c", "C", {}, {}, {}}, {"a", "A", {}, {}, {}}, {"b", "B", {}, {}, {}}}};
  toml::Value root = toml::Value::make_table();
  // The registry value must sit under `people` in a root table, or the emitted headings wouldn't
  // read `[[people.entries]]`.
  root.insert("people", serialize_people_registry(reg));
  const std::string text = toml::emit_document(root, toml::Layout::Pretty);
  EXPECT_EQ(text,
            "[[people.entries]]\nuser_id = \"c\"\nname = \"C\"\n\n[[people.entries]]\nuser_id = \"a\"\nname = \"A\"\n\n"
            "[[people.entries]]\nuser_id = \"b\"\nname = \"B\"\n");
  auto back = read_as<PeopleRegistry>(text, Path::Document, "people");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, reg);
  // `entries` here is the key list of the TOML table, not the people: an empty registry writes no
  // key at all.
  EXPECT_TRUE(serialize_people_registry(PeopleRegistry{}).entries.empty());
}

TEST(PersonRecord, IdsAndAvatarsBecomeFileNamesOnlyWhenSafe) {
  struct Case {
    const char* id;
    std::string expected;
  };
  // The accepted id covers each allowed kind of character: letters, an underscore, a hyphen and a
  // digit. A dot is refused wherever it stands, so `ann.png` fails just as `../etc` does, and an
  // empty id is refused too.
  const Case ids[] = {
      {"ann_b-2", "ok"},
      {"", "Person id '' cannot name a file: use letters, digits, hyphens and underscores only."},
      {"../etc", "Person id '../etc' cannot name a file: use letters, digits, hyphens and underscores only."},
      {"a/b", "Person id 'a/b' cannot name a file: use letters, digits, hyphens and underscores only."},
      {"ann.png", "Person id 'ann.png' cannot name a file: use letters, digits, hyphens and underscores only."},
  };
  for (const auto& c : ids) {
    auto r = checked_person_file_stem(c.id);
    EXPECT_EQ(r ? "ok" : r.error().message, c.expected) << c.id;
  }
  // Here the `id` member holds an avatar text. Everything after `stored:` has to equal one of the
  // listed extensions, so `stored:png/../../x` is refused despite its valid beginning, and so is
  // inline `data:` content.
  const Case avatars[] = {
      {"stored:png", "ok"},
      {"stored:webp", "ok"},
      {"stored:svg", "Avatar 'stored:svg' names no stored image (png, jpg, gif or webp)."},
      {"stored:png/../../x", "Avatar 'stored:png/../../x' names no stored image (png, jpg, gif or webp)."},
      {"data:image/png;base64,AA", "Avatar 'data:image/png;base64,AA' names no stored image (png, jpg, gif or webp)."},
  };
  for (const auto& c : avatars) {
    auto r = stored_avatar_extension(c.id);
    EXPECT_EQ(r ? "ok" : r.error().message, c.expected) << c.id;
  }
}

}  // namespace
}  // namespace model::records
