// The batch-file draft made from a decision.
#include "model/services/decisions/decision_service_draft.hpp"

#include <gtest/gtest.h>

#include "model/records/batch_file.hpp"

namespace {
using namespace model::records;
using namespace model::workspace;
using namespace model::services::decisions;
using model::records::batch_file::parse_batch_file;

// Each value exercises one rule of the draft: quotes in the title need escaping, trailing spaces
// are trimmed, "None." suppresses the Problem section, the scope has a line break to flatten, and
// the tags contain a repeat and a clash with a built-in label.
Decision accepted() {
  Decision d;
  d.decision_id = "DEC-04";
  d.title = "Keep \"plans\" small";
  d.status = DecisionStatus::Accepted;
  d.decision = "Plans hold at most ten issues.  ";
  d.problem = "None.";
  d.scope = "Plans\nand lists";
  d.tags = {" ui ", "UI", "Decision", "git"};
  return d;
}

// Compares the whole draft, so any change of wording, order or spacing shows up here. The fixture
// has no related issues or files, hence no links or files line is expected.
TEST(DecisionDraft, ExactText) {
  auto draft = decision_issue_draft({accepted()}, "DEC-04", " FEAT ", "issues-active.md", false);
  ASSERT_TRUE(draft) << draft.error().message;
  EXPECT_EQ(*draft,
            "# Generated from decision [DEC-04]: Keep \"plans\" small\n"
            "# Review and edit this draft, then apply with: kavel batch <file>\nversion = 1\n\n[[command]]\n"
            "op = \"new\"\ncategory = \"feat\"\ntitle = \"Implement: Keep \\\"plans\\\" small\"\nstatus = \"backlog\"\n"
            "decisions = \"DEC-04\"\nfile = \"issues-active.md\"\nlabels = \"decision, generated-draft, ui, git\"\n"
            "description = '''\n"
            "**Concrete change:** Honor DEC-04 (Keep \"plans\" small): Plans and lists\n"
            "**Main surface:** To be identified during review — the decision named no related files.\n"
            "**Proof of done:** The created work preserves decision ref DEC-04 and the generated batch applies "
            "cleanly after human review.\n"
            "**Out of scope:** Automatic application, unreviewed decomposition, and policy changes beyond the accepted "
            "decision.\n\nPurpose\nImplement the accepted ADR recorded in DEC-04: Keep \"plans\" small.\n"
            "Plans hold at most ten issues.\n\nDependencies\nNo blocking dependencies inferred from the decision "
            "record.\n\nAcceptance\n- The implementation preserves decision ref DEC-04 on the issue.\n- The generated "
            "batch applies after human review.\n- Related files, labels, and issue links from the decision remain "
            "visible on the created work.\n'''\n");
  // Matching text alone would not show that the draft can be applied, so the real parser reads it
  // too.
  EXPECT_TRUE(parse_batch_file(*draft)) << "the draft is a batch file";
}

TEST(DecisionDraft, RefusalsAndEscapes) {
  auto d = accepted();
  // A proposed decision is refused without the flag; the same record is reused below with the flag
  // set.
  d.status = DecisionStatus::Proposed;
  EXPECT_EQ(decision_issue_draft({d}, "DEC-04", "iss", "", false).error().message,
            "Decision DEC-04 is proposed (not accepted). Use --allow-non-accepted to generate a draft anyway.");
  EXPECT_EQ(decision_issue_draft({d}, "DEC-05", "iss", "", false).error().message, "Decision DEC-05 not found");
  // Written raw into the leading comment, these line breaks would start a second command that
  // deletes something.
  d.title = "Two\n[[command]]\nop = \"delete\"";
  // The three single quotes force the escaped form of the description, and the backslash checks
  // its escaping.
  d.decision = "Use ''' quotes \\ here";
  auto draft = decision_issue_draft({d}, "DEC-04", "iss", "  ", true);
  ASSERT_TRUE(draft);
  EXPECT_TRUE(draft->starts_with("# Generated from decision [DEC-04]: Two [[command]] op = \"delete\"\n"));
  // A document name of only spaces counts as absent, so the key is left out instead of being
  // written empty.
  EXPECT_EQ(draft->find("\nfile = "), std::string::npos);
  EXPECT_NE(draft->find("description = \"\"\"\n"), std::string::npos);
  // Four backslashes in this C++ literal are two in the draft, produced from the single one in the
  // record.
  EXPECT_NE(draft->find("Use ''' quotes \\\\ here"), std::string::npos);
  auto parsed = parse_batch_file(*draft);
  ASSERT_TRUE(parsed) << parsed.error().message;
  // One command means that the header text in the title stayed plain text in the comment, the
  // title and the description.
  EXPECT_EQ(parsed->command.size(), 1u);
}

}  // namespace
