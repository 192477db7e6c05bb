/*
 * Turns sync, backup and agent-setup facts into the words shown on the home page, and supplies the
 * equality, clipboard script and update task that the page relies on. Most functions are pure:
 * they take facts, test them in order of importance and return the first text that fits, so the
 * order of the tests is part of the behaviour. board_status_task is the exception, as it runs a
 * sync and returns a status line together with the outcome that update_details_text later
 * explains.
 */
#include "ui/home/status_texts.hpp"

#include "core/json.hpp"
#include "git/repo.hpp"

namespace ui::home {

namespace lifecycle = model::services::lifecycle;
using Kind = lifecycle::CoordinationOutcome::Kind;
using StoreKind = git::StoreSyncOutcome::Kind;

// refresh_loop uses this to decide whether to update the durability signal. A field added to
// either struct has to be compared here too, or a change in that field alone would never reach the
// page.
bool operator==(const HomeDurability& a, const HomeDurability& b) {
  const auto& x = a.code_branch;
  const auto& y = b.code_branch;
  return a.state == b.state && x.branch == y.branch && x.upstream == y.upstream && x.clean == y.clean &&
         x.dirty == y.dirty && x.ahead_by == y.ahead_by && x.behind_by == y.behind_by && x.diverged == y.diverged &&
         x.fast_forward_possible == y.fast_forward_possible && x.agent_action == y.agent_action &&
         a.publish_problem == b.publish_problem && a.backup_kind == b.backup_kind && a.projects == b.projects &&
         a.publication_count == b.publication_count && a.publication_state == b.publication_state;
}

namespace {

std::string count_of(std::uint32_t n, std::string_view one, std::string_view many) {
  // Only 1 takes the singular, so 0 gives "0 updates" and 3 gives "3 updates".
  if (n == 1) return "1 " + std::string(one);
  return std::to_string(n) + " " + std::string(many);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains the searched
  // text is not replaced again without end. The searched text must not be empty, as it would then
  // match at every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// The first two kinds return at once because their texts name no location. The others share the
// replacement at the end, which fills in each placeholder, two of them in the unconfirmed case.
std::string backup_status_text(BackupKind kind, std::string_view location) {
  std::string text;
  switch (kind) {
    case BackupKind::NoHistory:
      return "This folder has no history yet, so there is no record of what changed and nothing to undo to.";
    case BackupKind::NotBackedUp:
      return "Full history is saved on this computer, so you can undo and see what changed. Nothing is copied "
             "anywhere else \xe2\x80\x94 if this drive fails, the project is gone.";
    case BackupKind::NotBackedUpYet:
      text = "Full history is saved on this computer, and a backup location ({location}) is set up \xe2\x80\x94 but "
             "nothing has been copied there yet, so if this drive fails the project is still gone.";
      break;
    case BackupKind::BackupUnconfirmed:
      text = "Full history is saved on this computer, and a backup location ({location}) is set up. Something was "
             "copied out earlier, but nothing recorded where it went, so it cannot be confirmed as a copy at "
             "{location} \xe2\x80\x94 if this drive fails, the project may be gone.";
      break;
    case BackupKind::BackedUp: text = "History is saved on this computer and copied to {location}."; break;
  }
  return replace_all(std::move(text), "{location}", location);
}

std::string sync_state_message(const CodeBranchFacts& facts) {
  // Divergence is tested first because a diverged branch can be behind as well, and the milder
  // message would then hide that both sides changed. The last message assumes local changes, which
  // holds for the overlay: it asks only when the branch is diverged or dirty.
  if (facts.diverged)
    return "Kavel says this project changed on this computer and another computer. Please combine the project file "
           "changes and sync safely.";
  if (facts.behind_by && *facts.behind_by > 0)
    return "Kavel says this computer has local project file changes and is missing updates. Please review the "
           "changes and sync safely.";
  return "Kavel says this computer has local project file changes. Please review the changes and sync safely.";
}

std::string_view chip_tone_word(ChipTone tone) {
  switch (tone) {
    case ChipTone::Ok: return "ok";
    case ChipTone::Pending: return "pending";
    case ChipTone::Attention: return "attention";
  }
  // Reached just for a value outside the enumerators, so the class name built from it still has a
  // known ending.
  return "pending";
}

DurabilityChip durability_chip(const HomeDurability& d) {
  static constexpr std::string_view kBackupLabels[] = {"No history", "Not backed up", "Not backed up yet",
                                                       "Backup unconfirmed"};
  // A missing or uncertain backup outranks everything else, so none of the tests below run for
  // kinds 0 to 3. The number indexes the labels directly, and their order must match BackupKind.
  if (d.backup_kind < 4)
    return {std::string(kBackupLabels[d.backup_kind]), ChipTone::Attention,
            backup_status_text(BackupKind(d.backup_kind), "origin")};
  const auto& code = d.code_branch;
  // An unknown count and a count of zero both move on to the publishing checks. With one missing
  // update and a possible fast-forward, the label reads "Catch up - 1 update".
  if (code.behind_by && *code.behind_by != 0) {
    const std::string n = count_of(*code.behind_by, "update", "updates");
    if (code.fast_forward_possible)
      return {"Catch up - " + n, ChipTone::Attention, "This computer is missing " + n + ". Catch up can bring it current."};
    if (code.diverged)
      return {"Agent needed", ChipTone::Attention,
              "This computer and another copy both changed. Your agent needs to combine them."};
    if (code.dirty)
      return {"Agent needed", ChipTone::Attention,
              "This computer has local edits and is missing " + n + ". Your agent needs to sort that out."};
    return {"Updates available", ChipTone::Attention, "This computer is missing " + n + "."};
  }
  using PKind = model::workspace::PublishHealth::Kind;
  if (d.publish_problem.kind == PKind::Conflict)
    return {"Issues need help", ChipTone::Attention,
            "Your issues changed in two places at the same time. Your agent needs to combine them."};
  if (d.publish_problem.kind == PKind::Deferred) {
    // Both labels describe the same deferred publish; escalation raises the tone from pending to
    // attention, while the attempt count is given in either case.
    const bool stuck = d.publish_problem.escalated;
    return {stuck ? "Backup stuck" : "Backup retrying", stuck ? ChipTone::Attention : ChipTone::Pending,
            "Kavel tried to save this elsewhere but could not after " +
                count_of(d.publish_problem.consecutive_failures, "attempt", "attempts") + ". It will keep trying."};
  }
  // The remaining cases depend on the state string. A string that matches none of these four ends
  // at "Up to date".
  if (d.state == "local")
    return {"Not backed up", ChipTone::Attention,
            "Your issues are only confirmed on this computer. They may not show up on another machine yet."};
  if (d.state == "behind")
    return {"Issue updates available", ChipTone::Attention,
            "Another computer has newer issue updates. Update project to bring them here."};
  if (d.state == "pending")
    return {"Backing up", ChipTone::Pending, "Kavel is saving your issues so another computer can see them."};
  if (d.state == "unverified")
    return {"Checking backup", ChipTone::Pending,
            "Kavel has not recently checked whether your issues are saved elsewhere."};
  return {"Up to date", ChipTone::Ok, "This computer has the latest project files and issues."};
}

UpdateDetailsText update_details_text(const lifecycle::CoordinationOutcome& outcome) {
  // The code relies on the numeric order of Kind: up to 3 both sides need attention, 4 and 5
  // concern the project files alone, and higher values are successes. Inserting or moving an
  // enumerator means going through each comparison below.
  const auto kind = unsigned(outcome.kind);
  enum class Board { Current, Updated, Attention };
  Board board = Board::Attention;
  // For kinds up to 3 the store outcome is not consulted and the board stays at attention.
  // Published counts as an updated board whatever the store reports.
  if (kind >= 4 && outcome.kind != Kind::Published) {
    switch (outcome.store.kind) {
      case StoreKind::UpToDate: board = Board::Current; break;
      case StoreKind::Pushed:
      case StoreKind::Queued:
      case StoreKind::Pulled: board = Board::Updated; break;
      default: board = Board::Attention; break;
    }
  } else if (outcome.kind == Kind::Published) {
    board = Board::Updated;
  }
  UpdateDetailsText out;
  std::string files;
  if (kind <= 5) {
    out.title = "Project files need attention";
    files = "Project files: need attention";
  } else if (outcome.kind == Kind::FastForwarded) {
    out.title = "Project updated";
    files = "Project files: updated";
  } else if (outcome.kind == Kind::Published) {
    out.title = "Project shared";
    files = "Project files: published";
  } else {
    out.title = "Everything is current";
    files = "Project files: current";
  }
  static constexpr std::string_view kBoard[] = {"Kavel board: current", "Kavel board: updated",
                                                "Kavel board: needs attention"};
  out.summary = files + ". " + std::string(kBoard[unsigned(board)]) + ".";
  static constexpr std::string_view kBothAttention =
      "The Kavel board and project files need attention. Ask your agent to reconcile them.";
  // Rows follow the state of the project files and columns follow Board. Kinds 4 and 5 share row 0
  // and later kinds use kind minus 5: kind 6 with a pulled store reads row 1, column 1, "Project
  // files and the Kavel board were updated." Published always pairs with an updated board, so its
  // row needs text in the middle column alone.
  static constexpr std::string_view kExplain[4][3] = {
      {"The Kavel board is current, but project files need attention. Ask your agent to reconcile them.",
       "Kavel updated the board, but project files need attention. Ask your agent to reconcile them.", kBothAttention},
      {"Project files were updated, and the Kavel board was already current.",
       "Project files and the Kavel board were updated.",
       "Project files were updated, but the Kavel board needs attention."},
      {"", "Project files and the Kavel board were updated.", ""},
      {"Project files and the Kavel board are current.",
       "Project files were already current, and the Kavel board was updated.",
       "Project files are current, but the Kavel board needs attention."}};
  if (kind <= 3)
    out.explain = kBothAttention;
  else
    out.explain = kExplain[kind <= 5 ? 0 : kind - 5][unsigned(board)];
  return out;
}

// The overlay calls this for a diverged or dirty branch, so a branch that is not diverged is taken
// to have unsaved changes.
std::string_view blocked_reason(const CodeBranchFacts& facts) {
  return facts.diverged ? "Can't catch up \xe2\x80\x94 the project changed here and on another computer."
                        : "Can't catch up \xe2\x80\x94 you have unsaved changes on this computer.";
}

std::string_view agent_copy_text(const CodeBranchFacts& facts) {
  // Tests in the same order as sync_state_message, so the explanation and the message to copy
  // describe the same situation.
  if (facts.diverged)
    return "Kavel found project file changes in two places. An agent should combine them before anything is synced.";
  if (facts.behind_by && *facts.behind_by != 0)
    return "Kavel found local project file changes and newer updates elsewhere. An agent should review both before "
           "anything is synced.";
  return "Kavel found local project file changes. An agent should review them before anything is synced.";
}

std::string_view agent_setup_word(const std::vector<AgentSetupEntry>& entries) {
  // Also the answer before the first read has arrived, as long as the list is still empty.
  if (entries.empty()) return "agent setup unchecked";
  for (const auto& e : entries)
    if (!e.healthy) return "agent setup needs attention";
  auto all = [&](std::string_view scope) {
    for (const auto& e : entries)
      if (e.scope != scope) return false;
    return true;
  };
  // The specific wording needs the same scope in all entries. A mix such as "user" and "both" gets
  // the general text at the end.
  if (all("user")) return "agents configured globally";
  if (all("repository")) return "agents configured through repo";
  if (all("both")) return "agents configured globally + repo";
  return "agents configured";
}

std::string clipboard_copy_script(std::string_view text) {
  std::string literal;
  try {
    // The strict handler throws on text that is not valid UTF-8, and the fallback literal keeps
    // the script well formed. Other non-ASCII characters are written as they are, which is why the
    // two line separators below need escaping by hand.
    literal = core::Json(std::string(text)).dump(-1, ' ', false, core::Json::error_handler_t::strict);
  } catch (...) {
    literal = "\"\"";
  }
  // Inside a JSON string these are still line ends or a tag opener to a
  // script; escaped they read back as the same characters.
  literal = replace_all(std::move(literal), "\xe2\x80\xa8", "\\u2028");
  literal = replace_all(std::move(literal), "\xe2\x80\xa9", "\\u2029");
  // These replacements must come after the JSON dump; done earlier, their backslashes would
  // themselves be escaped and show up in the copied text.
  literal = replace_all(std::move(literal), "</", "<\\/");
  // The literal becomes the value of t. The script uses the clipboard API where the page has it
  // and otherwise selects the text in an invisible textarea, copies it and removes the element.
  // Errors are swallowed in both ways, so the caller learns nothing about the result.
  return "(function(){var t=" + literal +
         ";if(navigator.clipboard&&navigator.clipboard.writeText){navigator.clipboard.writeText(t).catch("
         "function(){});return;}var a=document.createElement('textarea');a.value=t;a.setAttribute('readonly','');"
         "a.style.position='fixed';a.style.top='0';a.style.left='0';a.style.opacity='0';"
         "document.body.appendChild(a);a.select();try{document.execCommand('copy');}catch(e){}"
         "document.body.removeChild(a);})();";
}

BoardStatus board_status_task(const std::string& root) {
  auto repo = git::find_git_root(root);
  // No outcome is returned here, so the footer shows this line without a link to details.
  if (!repo) return {"Not in a git repository (" + repo.error().message + ").", std::nullopt};
  auto outcome = lifecycle::sync_main_and_store(*repo);
  // Elements of a braced list are evaluated from left to right, so the status line is built from
  // the outcome before the outcome is moved away.
  return {lifecycle::board_status_line(outcome), std::move(outcome)};
}

}  // namespace ui::home
