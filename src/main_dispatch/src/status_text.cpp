// The status card as plain text: a title, titled sections of indented
// lines, the command to run next and the commands that must wait.
#include "core/join.hpp"
#include "main_dispatch/status_report.hpp"

namespace main_dispatch {

namespace {

// Both members point at string literals, so a returned pair stays valid for the whole run. A
// non-empty hint starts with a space because status_card_text appends it straight after the
// durability summary; an empty hint adds nothing to the line.
struct DurabilityWords {
  const char* word;
  const char* hint;
};

// The switch has no default, so a compiler that checks enum switches can report a newly added
// state. A value outside the listed states falls through to the last return and reads the same as
// NoRepository.
DurabilityWords durability_words(DurabilityState state) {
  switch (state) {
    case DurabilityState::NoRepository: return {"No history", ""};
    case DurabilityState::LocalOnly:
      return {"Not backed up", " Add a remote to copy it off this computer: git remote add origin <url>"};
    case DurabilityState::RemoteNotReached:
      return {"Not backed up yet", " Landing an issue, or any change that publishes, sends the first copy."};
    case DurabilityState::BackupUnconfirmed:
      return {"Backup unconfirmed", " Landing an issue, or any change that publishes, confirms it."};
    case DurabilityState::BackedUp: return {"Backed up", ""};
  }
  return {"No history", ""};
}

// Any state other than "behind" or "current" ends in the unknown line, so a new state string needs
// its own branch here. Absent optionals are replaced by fallback words; a missing behind_by prints
// as 0.
std::string currency_line(const BinaryCurrency& c) {
  const std::string path = c.binary_path.value_or("running image unknown");
  const std::string tip = c.source_tip.value_or("unknown");
  if (c.state == "behind")
    return "binary: BEHIND by " + std::to_string(c.behind_by.value_or(0)) + " commit(s) — " + path + " (build " +
           c.build_commit + "; source main " + tip + ") — " +
           c.remedy.value_or("replace this binary with a build of the current source");
  if (c.state == "current") return "binary: current — " + path + " (build " + c.build_commit + " = source main " + tip + ")";
  return "binary: currency unknown (" + c.reason.value_or("comparison unavailable") + ")";
}

}  // namespace

// The card travels by value: callers move it in and must assign the result back, or the added
// section is lost. Sections are printed in the order they were pushed.
TextCard push_card_section(TextCard card, std::string title, std::vector<std::string> lines) {
  card.sections.push_back({std::move(title), std::move(lines)});
  return card;
}

TextCard push_card_section(TextCard card, std::string title, const std::vector<HostReadiness>& hosts) {
  std::vector<std::string> lines;
  for (const auto& host : hosts) lines.push_back(host_readiness_line(host));
  // The argument is now a vector of strings, which selects the overload above that stores the
  // section, so this does not call itself.
  return push_card_section(std::move(card), std::move(title), std::move(lines));
}

TextCard push_card_section(TextCard card, std::string title, const std::vector<PathError>& records) {
  std::vector<std::string> lines;
  for (const auto& r : records) lines.push_back(r.path + " [" + r.kind + "] — " + r.reason);
  return push_card_section(std::move(card), std::move(title), std::move(lines));
}

// The newline goes before each line, not after, so the block ends without one and the caller
// decides the spacing. Only the start of an entry is indented: text after a newline inside an
// entry begins at the left margin.
std::string render_card_section(std::string_view title, const std::vector<std::string>& lines) {
  std::string out(title);
  for (const auto& line : lines) out += "\n  " + line;
  return out;
}

// Blocks are joined by one blank line with no newline at the end. A card titled "KAVEL STATUS"
// with one section "Workspace" holding "root: /r" gives "KAVEL STATUS", a blank line, "Workspace",
// then "  root: /r". Sections without lines are dropped, title included.
std::string render_text_card(const TextCard& card) {
  std::vector<std::string> blocks{card.title};
  for (const auto& section : card.sections)
    if (!section.lines.empty()) blocks.push_back(render_card_section(section.title, section.lines));
  if (!card.next_commands.empty()) blocks.push_back(render_card_section("Recommended Next Command", card.next_commands));
  if (card.do_not_run) {
    // The card is const, so the commands are copied before the reason is added as the last line.
    std::vector<std::string> lines = card.do_not_run->commands;
    lines.push_back("reason: " + card.do_not_run->reason);
    blocks.push_back(render_card_section("Do Not Run Yet", lines));
  }
  return core::join(blocks, "\n\n");
}

std::string status_publish_line(const PublishLine& entry, std::chrono::system_clock::time_point now,
                                bool uncommitted) {
  std::string state;
  // The first match wins: a count of unpublished commits hides the other conditions, and a missing
  // remote ref matters only while the watermark differs from the tip. "synced" is withheld when
  // the store has uncommitted changes, which leaves the state empty for the step below.
  if (entry.ahead_by > 0) state = "AHEAD by " + std::to_string(entry.ahead_by) + " (unpublished)";
  else if (entry.remote_unknown && !entry.watermark_matches_tip) state = "local only (no remote-tracking ref)";
  else if (entry.unconfirmed) state = "not confirmed with origin (" + *entry.unconfirmed + ")";
  else if (!uncommitted) state = "synced";
  // Nobody commits .kavel by hand: the line names what records the changes.
  if (uncommitted)
    state += state.empty() ? "the store holds changes not yet recorded on refs/kavel/store (unpublished; "
                             "`kavel doctor --fix` records them)"
                           : ", plus store changes not yet recorded on refs/kavel/store (`kavel doctor --fix` "
                             "records them)";
  auto age = git::format_elapsed_ago(entry.last_pushed_at, now);
  std::string line = "publish " + entry.label + ": " + state;
  if (age) line += ", last pushed " + *age;
  return line;
}

std::string status_incomplete_note(const ContractState& state) {
  if (state.complete) return "complete";
  return "incomplete (" + core::join(state.missing, ", ") + ")";
}

// Builds the sections in display order and leaves the layout to render_text_card. Workspace and
// Current Focus appear on every card; the others depend on what the card holds. The caller passes
// the time in, and it is used for the ages on the publish lines.
std::string status_card_text(const StatusCard& card, std::chrono::system_clock::time_point now) {
  TextCard text{"KAVEL STATUS", {}, {}, {}};

  std::vector<std::string> workspace;
  workspace.push_back("root: " + card.root);
  workspace.push_back(card.store_ok ? "store: ok" : "store: error");
  if (card.owner.state == "running")
    workspace.push_back("owner: running (mutations: " + std::to_string(card.owner.completed_mutations) +
                        ", full loads: " + std::to_string(card.owner.full_loads) + ")");
  else
    workspace.push_back("owner: unavailable (" + card.owner.error.value_or("unknown") + ")");
  workspace.push_back(currency_line(card.binary_currency));
  const DurabilityWords words = durability_words(card.durability.state);
  // The store's count is kept apart from the other entries, because the wording below depends on
  // whether anything besides the store is unpublished.
  std::uint64_t unpublished = 0;
  std::vector<std::string> except;
  for (const auto& entry : card.publish) {
    if (entry.label == "store") unpublished = entry.ahead_by;
    else if (entry.ahead_by > 0)
      except.push_back(std::to_string(entry.ahead_by) + " " + entry.label + " commit(s) not published yet");
  }
  if (card.durability.state == DurabilityState::BackedUp &&
      (unpublished > 0 || card.store_uncommitted || !except.empty())) {
    // The publish lines below say a branch or the store is ahead, or the
    // store holds uncommitted changes: the history line must not call
    // everything copied.
    const char* what = except.empty() ? "the latest store changes" : "unpublished commits";
    if (unpublished > 0) except.push_back(std::to_string(unpublished) + " store commit(s) not published yet");
    if (card.store_uncommitted) except.push_back("store changes not yet recorded on refs/kavel/store");
    workspace.push_back(std::string("history: Backed up except ") + what +
                        " — History is saved on this computer and copied to origin, except " +
                        core::join(except, " and ") + ".");
  } else {
    workspace.push_back(std::string("history: ") + words.word + " — " + card.durability.summary + words.hint);
  }
  workspace.push_back("plan: " + card.active_plan);
  // The uncommitted flag describes the store, so it is passed on for that entry alone; other
  // labels get false.
  for (const auto& entry : card.publish)
    workspace.push_back(status_publish_line(entry, now, entry.label == "store" && card.store_uncommitted));
  if (card.store_sync.attention == "not_syncing") {
    std::string age;
    if (card.store_sync.minutes_stale) age = " (unpublished for " + std::to_string(*card.store_sync.minutes_stale) + "m)";
    workspace.push_back("store sync: NOT SYNCING" + age + " — work is staying local; check the remote");
  }
  text = push_card_section(std::move(text), "Workspace", std::move(workspace));

  if (!card.quarantined_records.empty())
    text = push_card_section(std::move(text), "Store Quarantine", card.quarantined_records);
  if (!card.host_readiness.empty()) text = push_card_section(std::move(text), "Host Readiness", card.host_readiness);
  const UrgentReview& urgent = card.urgent_review;
  if (urgent.ready_count != 0 || urgent.blocked_count != 0) {
    // Both counts are printed once either is non-zero, so "ready: 0" can stand beside a blocked
    // count.
    std::vector<std::string> lines{"ready: " + std::to_string(urgent.ready_count) +
                                   "   blocked: " + std::to_string(urgent.blocked_count)};
    if (!urgent.top_ready.empty()) lines.push_back("top ready: " + core::join(urgent.top_ready, ", "));
    if (urgent.guidance) lines.push_back(*urgent.guidance);
    text = push_card_section(std::move(text), "Urgent Review", std::move(lines));
  }
  if (!card.nag.empty()) {
    std::vector<std::string> words_list;
    for (NagKind kind : card.nag) words_list.emplace_back(nag_word(kind));
    text = push_card_section(
        std::move(text), "Hotfix Usage",
        {core::join(words_list, ", ") + " — accepted, but use the normal lifecycle for planned work"});
  }
  // Without a focus issue the contract, lifecycle and decomposition sections are skipped too, even
  // when the card carries a lifecycle alert.
  if (!card.focus) {
    text = push_card_section(std::move(text), "Current Focus", {"issue: none"});
  } else {
    const FocusStatus& f = *card.focus;
    std::string worktree;
    // The last branch assumes WorktreePresent. Another alternative added to the variant needs a
    // branch before it, or std::get throws std::bad_variant_access.
    if (std::holds_alternative<WorktreeNotGitRepo>(f.worktree)) worktree = "worktree: unknown (not a git repo)";
    else if (std::holds_alternative<WorktreeNone>(f.worktree)) worktree = "worktree: none";
    else worktree = "worktree: " + std::get<WorktreePresent>(f.worktree).path;
    text = push_card_section(std::move(text), "Current Focus",
                             {"issue: " + f.id, "title: " + f.title, "status: " + f.status_label, worktree});
    text = push_card_section(std::move(text), "Contracts",
                             {"scope: " + status_incomplete_note(f.scope),
                              "resolution: " + status_incomplete_note(f.resolution)});
    if (card.lifecycle_alert)
      text = push_card_section(std::move(text), "Lifecycle Integrity",
                               {card.lifecycle_alert->detail, "recover: " + card.lifecycle_alert->recovery});
    if (f.umbrella_ready)
      text = push_card_section(std::move(text), "Decomposition",
                               {"all decomposed children are done — this umbrella is ready for its Resolution "
                                "Contract; write it (kavel_resolve) then close it (kavel_done)"});
  }

  text.next_commands = {card.recommended_next};
  // Blocked commands are shown only next to a focus issue; without one the card omits them.
  if (card.focus && card.blocked) text.do_not_run = DoNotRun{card.blocked->commands, card.blocked->reason};
  return render_text_card(text);
}

}  // namespace main_dispatch
