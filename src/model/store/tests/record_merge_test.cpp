// Two clones' versions of one issue record merged against the merge base,
// field by field, and the same through the record files a store merge meets.
#include <gtest/gtest.h>

#include "model/store/record_merge.hpp"
#include "model/store/store_files.hpp"
#include "store_fixture.hpp"

namespace model::store {
// Sits in FieldConflict's own namespace because GoogleTest finds PrintTo by argument-dependent
// lookup. A failed comparison then shows field, ours and theirs as text instead of raw bytes.
void PrintTo(const FieldConflict& c, std::ostream* os) { *os << "{" << c.field << ": " << c.ours << " | " << c.theirs << "}"; }
}  // namespace model::store

namespace {
using namespace store_test;
using git::MergePreference;
using model::records::CommentRecord;
using model::records::ExtraField;
using model::records::IssueRecord;
using model::records::IssueRef;
using model::store::FieldConflict;

// The author is fixed, so two calls with the same time and text give equal records. The "both"
// comment below relies on this to stand for one comment present in both clones.
CommentRecord comment(std::string at, std::string text) { return CommentRecord{"ann", std::move(at), std::move(text)}; }

// Every list starts with at least one entry, so a case can remove or alter something the base had
// as well as append. The expected lists below are spelled out from these values, so a change here
// means changing them too.
IssueRecord base_issue() {
  IssueRecord r = issue("ISS-1");
  r.label_keys = {"feat", "mid"};
  r.depends_on = {IssueRef::local("ISS-2")};
  r.comments = {comment("2026-01-01T00:00:00Z", "one")};
  r.extra_fields = {ExtraField{"kavel:a", "1"}};
  return r;
}

TEST(RecordMerge, ChangesOfTwoClonesCombineFieldByField) {
  // The three functions each edit their own copy of the base. What expect writes must therefore
  // contain the changes of both sides, not only what the merge adds to ours. Plain function
  // pointers suffice because the lambdas capture nothing.
  struct Case {
    const char* name;
    void (*ours)(IssueRecord&);
    void (*theirs)(IssueRecord&);
    void (*expect)(IssueRecord&);
  };
  // List cases are three-way, not unions: an entry of the base that one side dropped stays
  // dropped. With base labels feat and mid, ours keeps feat and theirs adds later, which gives
  // feat, later. For blockers, theirs swaps ISS-2 for ISS-4 while ours adds ISS-3, so ISS-2 goes
  // and ISS-3, ISS-4 remain.
  const Case cases[] = {
      {"title here, labels there",
       [](IssueRecord& r) { r.title = "A's title"; },
       [](IssueRecord& r) { r.label_keys.push_back("urgent"); },
       [](IssueRecord& r) { r.title = "A's title", r.label_keys = {"feat", "mid", "urgent"}; }},
      {"comments of both sides in time order, one both added once",
       [](IssueRecord& r) {
         r.comments.push_back(comment("2026-01-03T00:00:00Z", "a late"));
         r.comments.push_back(comment("2026-01-05T00:00:00Z", "both"));
       },
       [](IssueRecord& r) {
         r.comments.push_back(comment("2026-01-02T00:00:00Z", "b early"));
         r.comments.push_back(comment("2026-01-05T00:00:00Z", "both"));
         // Appended after the comment of 5 January although it is dated the 4th, so joining the
         // two lists in their stored order would not give the expected result.
         r.comments.push_back(comment("2026-01-04T00:00:00Z", "b later"));
       },
       [](IssueRecord& r) {
         // Ours holds three comments and theirs four. The shared "one" and "both" count once each,
         // which leaves five, ordered by their time.
         r.comments = {comment("2026-01-01T00:00:00Z", "one"), comment("2026-01-02T00:00:00Z", "b early"),
                       comment("2026-01-03T00:00:00Z", "a late"), comment("2026-01-04T00:00:00Z", "b later"),
                       comment("2026-01-05T00:00:00Z", "both")};
       }},
      {"a label removed here and another added there",
       [](IssueRecord& r) { r.label_keys = {"feat"}; },
       [](IssueRecord& r) { r.label_keys = {"feat", "mid", "later"}; },
       [](IssueRecord& r) { r.label_keys = {"feat", "later"}; }},
      {"blockers added on both sides",
       [](IssueRecord& r) { r.depends_on.push_back(IssueRef::local("ISS-3")); },
       [](IssueRecord& r) { r.depends_on = {IssueRef::local("ISS-4")}; },
       [](IssueRecord& r) { r.depends_on = {IssueRef::local("ISS-3"), IssueRef::local("ISS-4")}; }},
      {"extra fields by name",
       [](IssueRecord& r) { r.extra_fields.push_back({"kavel:b", "2"}); },
       [](IssueRecord& r) { r.extra_fields[0].value = "one"; },
       [](IssueRecord& r) { r.extra_fields = {{"kavel:a", "one"}, {"kavel:b", "2"}}; }},
      {"ownership taken whole from the side that changed it",
       [](IssueRecord& r) { r.comments.push_back(comment("2026-01-02T00:00:00Z", "note")); },
       [](IssueRecord& r) { r.owner_id = "user-b", r.ownership_epoch = 3, r.status = model::records::IssueStatus::Active; },
       [](IssueRecord& r) {
         r.comments.push_back(comment("2026-01-02T00:00:00Z", "note"));
         // Owner, epoch and status were all changed by theirs alone, so they arrive together,
         // while the comment from ours is kept.
         r.owner_id = "user-b", r.ownership_epoch = 3, r.status = model::records::IssueStatus::Active;
       }},
      {"the same change on both sides",
       [](IssueRecord& r) { r.title = "same"; },
       [](IssueRecord& r) { r.title = "same"; },
       [](IssueRecord& r) { r.title = "same"; }},
  };
  for (const auto& c : cases) {
    const IssueRecord base = base_issue();
    IssueRecord ours = base, theirs = base, expected = base;
    c.ours(ours);
    c.theirs(theirs);
    c.expect(expected);
    auto merged = model::store::merge_issue_records(&base, ours, theirs, MergePreference::None);
    // Stops the whole test on an error, since the lines below dereference the result.
    ASSERT_TRUE(merged) << c.name << ": " << merged.error().message;
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(merged->conflicts.empty()) << c.name << ": " << merged->conflicts.front().field;
    // Compares the whole record, so a field that no side touched must also come through unchanged.
    EXPECT_EQ(merged->merged, expected) << c.name;
  }
}

TEST(RecordMerge, OnlyAFieldBothChangedDifferentlyConflicts) {
  const IssueRecord base = base_issue();
  IssueRecord ours = base, theirs = base;
  ours.title = "mine";
  theirs.title = "theirs";
  ours.description_md = "my text";  // one side only: merged
  // Both sides reach epoch 1 and differ only in the owner, yet the conflict expected below shows
  // the pair as one "owner" entry, as id and epoch are decided together.
  ours.owner_id = "user-a", ours.ownership_epoch = 1;
  theirs.owner_id = "user-b", theirs.ownership_epoch = 1;
  theirs.extra_fields[0].value = "two";
  ours.extra_fields[0].value = "three";
  struct Case {
    MergePreference prefer;
    std::string title, owner;
  };
  // None yields the same values as Ours, so a caller cannot tell from the merged record that
  // something clashed and has to look at the conflicts.
  for (const auto& c : {Case{MergePreference::None, "mine", "user-a"}, Case{MergePreference::Ours, "mine", "user-a"},
                        Case{MergePreference::Theirs, "theirs", "user-b"}}) {
    auto merged = model::store::merge_issue_records(&base, ours, theirs, c.prefer);
    ASSERT_TRUE(merged);
    // The list is the same for all three preferences: choosing a side settles the value but does
    // not hide the conflict. The order of entries counts too, and ours stays the first value even
    // when theirs wins.
    EXPECT_EQ(merged->conflicts,
              (std::vector<FieldConflict>{
                  {"owner", "{owner_id = \"user-a\", ownership_epoch = 1}", "{owner_id = \"user-b\", ownership_epoch = 1}"},
                  {"extra field kavel:a", "\"three\"", "\"two\""},
                  {"title", "\"mine\"", "\"theirs\""}}));
    EXPECT_EQ(merged->merged.title, c.title);
    EXPECT_EQ(merged->merged.owner_id, c.owner);
    // Changed by ours alone, so it survives even when theirs is preferred.
    EXPECT_EQ(merged->merged.description_md, "my text");
  }
}

TEST(RecordMerge, RecordFilesMergeOrNameTheirConflict) {
  const IssueRecord base = base_issue();
  IssueRecord ours = base, theirs = base;
  ours.title = "A's title";
  theirs.label_keys.push_back("urgent");
  const std::string path = ".kavel/records/issues/ISS-1.rec";
  // Encodes each version under the same path, so the merge gets the file contents of base, ours
  // and theirs as a store would hold them.
  auto bytes = [&](const IssueRecord& r) { return model::store::encode_record_file(path, r, 2).value(); };
  auto merged = model::store::merge_record_file(path, bytes(base), bytes(ours), bytes(theirs), MergePreference::None);
  ASSERT_TRUE(merged.bytes);
  auto back = model::store::decode_shard_bytes<IssueRecord>(*merged.bytes, path);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->title, "A's title");
  EXPECT_EQ(back->label_keys, (std::vector<std::string>{"feat", "mid", "urgent"}));

  // Deleted on one side, changed on the other; a side that cannot be read.
  auto deleted = model::store::merge_record_file(path, bytes(base), std::nullopt, bytes(theirs), MergePreference::None);
  // An absent side is passed as nullopt. Deletion against a change gives no bytes and one conflict
  // for the record as a whole, instead of one per field.
  EXPECT_FALSE(deleted.bytes);
  EXPECT_EQ(deleted.conflicts, (std::vector<FieldConflict>{{"(record)", "deleted", "changed"}}));
  // Preferring ours does not help when ours is the unreadable side: no bytes come back, so the
  // garbage is not passed on as a result.
  EXPECT_FALSE(model::store::merge_record_file(path, bytes(base), std::string("garbage"), bytes(theirs),
                                               MergePreference::Ours)
                   .bytes);
  EXPECT_TRUE(model::store::is_record_shard_path(path));
  EXPECT_FALSE(model::store::is_record_shard_path(".kavel/store.meta"));
  // A record file has to lie directly in its kind's directory; one more level down is refused.
  EXPECT_FALSE(model::store::is_record_shard_path(".kavel/records/issues/x/ISS-1.rec"));
}

}  // namespace
