// The project charter on a real temporary workspace.
#include "model/services/decisions/charter_service.hpp"

#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace {
using namespace model::services::decisions;

// Reduces success and failure to one string, so a single comparison checks both the outcome and
// the exact message.
std::string err(const core::Status& s) { return s ? "ok" : s.error().message; }

TEST(Charter, FieldChecks) {
  struct C { std::string purpose, audience; std::string expected; };
  // Length is measured after trimming: 1000 letters with a space at each end pass, although the
  // raw text has 1002 characters. A purpose made only of spaces counts as missing.
  for (const auto& c : std::vector<C>{
           {"  ", "", "charter purpose is required (it is the one field a charter cannot omit)"},
           {std::string(1001, 'p'), "", "charter purpose is too long: 1001 characters, max is 1000 (keep the charter to a page)"},
           {"x", " " + std::string(1000, 'a') + " ", "ok"},
           {"x", std::string(1001, 'a'), "charter audience is too long: 1001 characters, max is 1000 (keep the charter to a page)"}}) {
    auto r = check_charter(c.purpose, c.audience, "", "", "now");
    EXPECT_EQ(r ? "ok" : r.error().message, c.expected);
  }
  // Inline text and a file path exclude each other, and the message builds both option names from
  // the field name.
  EXPECT_EQ(read_charter_field("a", std::filesystem::path("f"), "non-goals").error().message,
            "Provide --non-goals or --non-goals-file, not both");
}

// The steps run in order on one workspace, each relying on the charter the earlier ones left
// behind.
TEST(Charter, SetShowEdit) {
  service_test::TempWorkspace ws;
  // A project without a charter loads successfully as an empty optional, not as an error.
  EXPECT_EQ(load_charter(ws.root()).value(), std::nullopt);
  EXPECT_EQ(err(charter_update(ws.root(), {.purpose = "x"})), "no charter to edit; create one with `kavel charter set`");
  EXPECT_EQ(err(charter_set(ws.root(), {.audience = "devs"})),
            "charter purpose is required (it is the one field a charter cannot omit)");
  // Succeeding here also shows that the refused call above stored nothing, since a second set is
  // rejected.
  ASSERT_EQ(err(charter_set(ws.root(), {.purpose = " Track work ", .audience = "devs"})), "ok");
  EXPECT_EQ(err(charter_set(ws.root(), {.purpose = "again"})),
            "a charter already exists for this project; use `kavel charter edit` to change it");
  auto c = load_charter(ws.root());
  ASSERT_TRUE(c && *c);
  EXPECT_EQ(charter_markdown(**c), "## Project Charter\n\n**Purpose:** Track work\n**For:** devs\n");
  // An empty string in an edit clears the field, so the "For" line disappears, while the unset
  // purpose keeps its old text. The purpose itself cannot be cleared this way, as the last check
  // shows.
  ASSERT_EQ(err(charter_update(ws.root(), {.audience = "", .non_goals = "No chat"})), "ok");
  auto edited = load_charter(ws.root());
  EXPECT_EQ(charter_markdown(**edited), "## Project Charter\n\n**Purpose:** Track work\n**Non-goals:** No chat\n");
  // An edit must carry over the creation time of the first set.
  EXPECT_EQ((*edited)->created_at, (*c)->created_at);
  EXPECT_EQ(err(charter_update(ws.root(), {.purpose = " "})),
            "charter purpose is required (it is the one field a charter cannot omit)");
}

}  // namespace
