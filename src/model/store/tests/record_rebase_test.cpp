// A writer's change re-applied to a record another writer saved since the
// first one loaded it, and the same through the store's save against a base.
#include <gtest/gtest.h>

#include "../src/record_rebase.hpp"
#include "model/store/store_io.hpp"
#include "store_fixture.hpp"

namespace {
using namespace store_test;
using model::records::CommentRecord;
using model::records::IssueRecord;

// Author and time are the same for every comment here, so only the text tells two apart and the
// orders expected below cannot come from sorting by time.
CommentRecord comment(std::string text) { return CommentRecord{"ann", "2026-01-01T00:00:00Z", std::move(text)}; }

TEST(RecordRebase, EachSideKeepsWhatItChanged) {
  IssueRecord base = issue("ISS-1");
  base.label_keys = {"feat", "mid"};
  base.comments = {comment("one")};
  struct Case {
    const char* name;
    void (*mine)(IssueRecord&);
    void (*theirs)(IssueRecord&);
    void (*expect)(IssueRecord&);
  };
  // Added comments go after those already saved: base "one" plus one from each side gives one,
  // theirs, mine. Unlike the merge of two clones, a field set by both is no conflict here; the
  // title "mine" simply replaces "theirs".
  const Case cases[] = {
      {"two comments added at once both stay",
       [](IssueRecord& r) { r.comments.push_back(comment("mine")); },
       [](IssueRecord& r) { r.comments.push_back(comment("theirs")); },
       [](IssueRecord& r) { r.comments = {comment("one"), comment("theirs"), comment("mine")}; }},
      {"different fields both survive",
       [](IssueRecord& r) { r.title = "my title"; },
       [](IssueRecord& r) { r.description_md = "their text"; },
       [](IssueRecord& r) { r.title = "my title", r.description_md = "their text"; }},
      {"a comment edited in place keeps its place beside a new one",
       [](IssueRecord& r) { r.comments[0].text = "one, edited"; },
       [](IssueRecord& r) { r.comments.push_back(comment("theirs")); },
       [](IssueRecord& r) { r.comments = {comment("one, edited"), comment("theirs")}; }},
      {"a removed label stays removed, an added one is kept",
       [](IssueRecord& r) { r.label_keys = {"feat"}; },
       [](IssueRecord& r) { r.label_keys = {"feat", "mid", "urgent"}; },
       [](IssueRecord& r) { r.label_keys = {"feat", "urgent"}; }},
      {"the same field set by both: the later write's value",
       [](IssueRecord& r) { r.title = "mine"; },
       [](IssueRecord& r) { r.title = "theirs"; },
       [](IssueRecord& r) { r.title = "mine"; }},
      {"an optional field the writer set while the other changed another",
       [](IssueRecord& r) { r.milestone_id = "M-1"; },
       [](IssueRecord& r) { r.closed_at = "2026-02-02T00:00:00Z"; },
       [](IssueRecord& r) { r.milestone_id = "M-1", r.closed_at = "2026-02-02T00:00:00Z"; }},
  };
  for (const auto& c : cases) {
    IssueRecord mine = base, theirs = base, expected = base;
    c.mine(mine);
    c.theirs(theirs);
    c.expect(expected);
    // The argument order matters: mine is the later write and wins a clash, so swapping the last
    // two would turn the expected title into "theirs".
    EXPECT_EQ(model::store::detail::rebase_record(base, mine, theirs), expected) << c.name;
  }
  // Nothing saved meanwhile: the writer's record as it is.
  IssueRecord mine = base;
  mine.title = "x";
  // Passing the base as theirs stands for a record nobody else has saved since it was loaded.
  EXPECT_EQ(model::store::detail::rebase_record(base, mine, base), mine);
}

TEST(RecordRebase, ASaveAgainstAnOlderBaseKeepsTheOtherWritersComment) {
  TempDir tmp;
  ASSERT_TRUE(model::store::write_store(sample_store(tmp.path()), tmp.path()));
  auto first = model::store::load_store(tmp.path());
  // Both loads must come before either save, so that the second writer's base lacks the first
  // writer's comment.
  auto second = model::store::load_store(tmp.path());
  ASSERT_TRUE(first && second);
  // The edits go into copies because first and second are still needed unchanged as the bases to
  // save against.
  auto one = *first, two = *second;
  one.issues.entries[0].comments.push_back(comment("first writer"));
  two.issues.entries[0].comments.push_back(comment("second writer"));
  ASSERT_TRUE(model::store::save_store_with_base(tmp.path(), *first, one));
  // By now the disk holds "first writer", which neither this base nor this change knows of.
  // Writing two out as it stands would lose that comment.
  ASSERT_TRUE(model::store::save_store_with_base(tmp.path(), *second, two));
  auto loaded = model::store::load_store(tmp.path());
  ASSERT_TRUE(loaded);
  // Saved comments come first, then the later writer's. The list is compared whole, so the
  // sample's first issue has to start without comments.
  EXPECT_EQ(loaded->issues.entries[0].comments,
            (std::vector<CommentRecord>{comment("first writer"), comment("second writer")}));
}

}  // namespace
