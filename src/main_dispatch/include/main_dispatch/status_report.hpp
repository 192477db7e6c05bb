// Building the status card of one workspace and printing it as text. The
// builder reads the store, the plans, the git repository around the
// workspace, the source repository the program was built from and the
// process-wide publisher state; it writes nothing. Every section has a
// fallback, so a whole card always comes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main_dispatch/status_card.hpp"
#include "model/services/plans/plan_state.hpp"
#include "model/workspace/workspace.hpp"

namespace git {
struct ReadBlobs;
}

namespace main_dispatch {

// ---- the builder ------------------------------------------------------------------------------

// What the card asks of the checkout around a workspace that no reading of
// its store changes: the code branch against its upstream (git runs for
// it) and the store's owner. Asked on a thread of its own from the moment
// this is made, so that a caller reads the store meanwhile.
class CheckoutQuestions {
 public:
  explicit CheckoutQuestions(const std::filesystem::path& root);
  CheckoutQuestions(const CheckoutQuestions&) = delete;
  CheckoutQuestions& operator=(const CheckoutQuestions&) = delete;
  ~CheckoutQuestions();
  // Each waits for the answers.
  [[nodiscard]] OwnerStatus owner();
  [[nodiscard]] CodeBranchStatus code_branch();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The card; its checkout questions are asked now, unless `asked` holds them.
[[nodiscard]] StatusCard status_report(const std::filesystem::path& root, model::workspace::Workspace workspace,
                                       CheckoutQuestions* asked = nullptr);
// What the caller read of the store beside the workspace: the records left
// out as unreadable and the focus issue store.meta names.
struct StoreFacts {
  std::vector<model::records::UnreadableRecord> unreadable;
  std::optional<std::string> focus_issue_id;
  // The blob ids of the store files the caller read, when it kept them.
  const git::ReadBlobs* read = nullptr;
};
// The form the card is written in: only its text says whether the working
// store holds changes not yet recorded on refs/kavel/store, which is asked
// by walking the whole working store.
enum class CardForm { Text, Json };
// The same from a workspace and store facts the caller has read already.
[[nodiscard]] StatusCard status_report(const std::filesystem::path& root, const model::workspace::Workspace& workspace,
                                       const std::optional<StoreFacts>& store, CheckoutQuestions* asked = nullptr,
                                       CardForm form = CardForm::Text);
// The same over the store owner's shared store, which nobody changes while it
// is held: what the card works out from all of its issues is made once for
// that store.
[[nodiscard]] StatusCard status_report(const std::filesystem::path& root,
                                       const std::shared_ptr<const model::workspace::Workspace>& kept,
                                       const std::optional<StoreFacts>& store, CheckoutQuestions* asked,
                                       CardForm form);

// Clears the active plan id when that plan is gone, archived, or holds only
// finished local issues (an empty plan stays active); true when cleared.
[[nodiscard]] bool clear_finished_active_plan(model::services::plans::PlanState& state,
                                              const model::services::plans::FinishedMap& finished);

// The depends_on entries of `issue` that are not done, as written.
[[nodiscard]] std::vector<std::string> unfinished_dependency_refs(
    std::string_view default_key, const model::records::WorkspaceIssue& issue,
    const std::vector<model::records::WorkspaceIssue>& issues);

[[nodiscard]] UrgentReview urgent_review(const std::vector<model::records::WorkspaceIssue>& issues);
// Hotfix overuse among the newest finished work.
using model::services::lifecycle::hotfix_commit_usage;
// Folders under <repository>/.kavel/worktrees that belong to no live issue of
// the workspace at the repository root, sorted. `held` is that workspace
// when the caller has it already (it is read only when there are worktrees
// to judge otherwise).
[[nodiscard]] std::vector<std::string> leaked_worktrees(const std::filesystem::path& repository,
                                                        const model::workspace::Workspace* held = nullptr);

// ---- binary currency -------------------------------------------------------------------------

[[nodiscard]] BinaryCurrency unknown_binary_currency(std::string build_commit, std::optional<std::string> binary_path,
                                                     std::string reason, std::optional<std::string> source_tip);
// What to do about a program that is behind, from where it runs.
[[nodiscard]] std::string binary_remedy(const std::optional<std::filesystem::path>& executable);
// The currency of a build of `build_commit` from `source_path`, running from `executable`.
[[nodiscard]] BinaryCurrency binary_currency_of(std::string_view build_commit, const std::filesystem::path& source_path,
                                                const std::optional<std::filesystem::path>& executable);
// The running program's own currency (build facts fixed at build time).
[[nodiscard]] BinaryCurrency current_binary_currency();
[[nodiscard]] std::string_view build_commit();
[[nodiscard]] std::string_view build_source_path();

// ---- durability, publish and store sync ------------------------------------------------------

struct StoreSections {
  DurabilityStatus durability;
  std::vector<PublishLine> publish;
  PublishHealth publish_health;
  StoreSyncStatus store_sync;
  // The working store holds changes refs/kavel/store lacks (a failed
  // commit left them), as the doctor's store drift says.
  bool store_uncommitted = false;
};

[[nodiscard]] std::string backup_status_text(DurabilityState state, std::string_view remote);
// `repository` is the git repository enclosing the workspace, or none.
[[nodiscard]] StoreSections store_sections(const std::optional<std::filesystem::path>& repository,
                                           std::chrono::system_clock::time_point now);
// The same, the store's drift checked with the blob ids of files just read.
[[nodiscard]] StoreSections store_sections(const std::optional<std::filesystem::path>& repository,
                                           std::chrono::system_clock::time_point now, const git::ReadBlobs* read);
// The same, leaving `store_uncommitted` unasked (false) unless `form` is the text.
[[nodiscard]] StoreSections store_sections(const std::optional<std::filesystem::path>& repository,
                                           std::chrono::system_clock::time_point now, const git::ReadBlobs* read,
                                           CardForm form);
// The store sync verdict from its inputs (no git): `publish_status` 0 no
// origin, 1 verified, 2 behind, 3 unverified.
[[nodiscard]] StoreSyncStatus store_sync_verdict(bool has_origin, int publish_status,
                                                 const std::optional<PublishLine>& store_line,
                                                 std::uint64_t stale_minutes,
                                                 std::chrono::system_clock::time_point now);

// ---- text card ---------------------------------------------------------------------------------

struct CardSection {
  std::string title;
  std::vector<std::string> lines;
};

struct DoNotRun {
  std::vector<std::string> commands;
  std::string reason;
};

struct TextCard {
  std::string title;
  std::vector<CardSection> sections;
  std::vector<std::string> next_commands;
  std::optional<DoNotRun> do_not_run;
};

[[nodiscard]] TextCard push_card_section(TextCard card, std::string title, std::vector<std::string> lines);
[[nodiscard]] TextCard push_card_section(TextCard card, std::string title, const std::vector<HostReadiness>& hosts);
[[nodiscard]] TextCard push_card_section(TextCard card, std::string title, const std::vector<PathError>& records);
[[nodiscard]] std::string render_card_section(std::string_view title, const std::vector<std::string>& lines);
[[nodiscard]] std::string render_text_card(const TextCard& card);
// `uncommitted`: the working store holds changes the ref lacks.
[[nodiscard]] std::string status_publish_line(const PublishLine& entry, std::chrono::system_clock::time_point now,
                                              bool uncommitted = false);
[[nodiscard]] std::string status_incomplete_note(const ContractState& state);
// The text of the `status` command (without the final line break).
[[nodiscard]] std::string status_card_text(const StatusCard& card, std::chrono::system_clock::time_point now);

}  // namespace main_dispatch
