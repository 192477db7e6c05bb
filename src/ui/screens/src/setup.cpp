/*
 * Runs a project's set-up and turns its outcome into the lines the screen shows. run_project_setup
 * maps the history choice to a call of setup_project_folder and hands it an EnableAgentHost, which
 * supplies the agent files and the store step; build_setup_report then words the result.
 * check_project_store is separate and looks for an existing store in a folder. Apart from the
 * report, these functions work on the file system or git and block until done.
 */
#include "ui/screens/setup.hpp"

#include "git/repo.hpp"
#include "git/store_merge.hpp"
#include "git/store_snapshot.hpp"
#include "mcp_dravel/adapters.hpp"
#include "model/enable/adapters.hpp"

namespace fs = std::filesystem;

namespace ui::screens {

namespace mw = model::workspace;

namespace {

// The meaning of `detail` depends on the kind: for Created it is the folder that holds .kavel, for
// Failed the error, and for RemoteUnreachable the reason the remote gave no answer.
std::string store_line(const mw::StoreSetupOutcome& store) {
  using K = mw::StoreSetupOutcome::Kind;
  switch (store.kind) {
    case K::AlreadyPresent: return "Issue store: already here.";
    case K::Created: return "Issue store: created " + (fs::path(store.detail) / ".kavel").string() + ".";
    case K::Failed: return "Issue store: could not be created \xe2\x80\x94 " + store.detail;
    case K::RemoteUnreachable: break;
  }
  return "Issue store: not created. This repo has a remote that already holds a store, and it couldn't be reached (" +
         store.detail + "). Starting a second, empty store is your call, so nothing was written.";
}

// The outcome is plain text, not an enumeration. Three exact words have their own sentence; any
// other text is shown as the reason the file was left alone.
std::string agent_file_line(const mw::AgentFileResult& file) {
  if (file.outcome == "created") return file.file + ": created.";
  if (file.outcome == "updated") return file.file + ": updated.";
  if (file.outcome == "unchanged") return file.file + ": already correct.";
  return file.file + ": left as it was \xe2\x80\x94 " + file.outcome;
}

std::string library_line(const mw::LibraryOutcome& library) {
  switch (library.kind) {
    case mw::LibraryOutcome::Kind::Saved: return "Your projects: this folder is saved in your Library.";
    case mw::LibraryOutcome::Kind::NotSaved:
      return "Your projects: not saved \xe2\x80\x94 a folder with no issue store would open onto nothing.";
    case mw::LibraryOutcome::Kind::Failed: break;
  }
  return "Your projects: this folder could not be saved to your Library \xe2\x80\x94 " + library.error;
}

}  // namespace

// A failure yields only an error and no lines. Otherwise the lines come in a fixed order: history,
// store, agent files, Library. The project folder is a separate result that tells the caller
// whether there is a store to open.
SetupScreenReport build_setup_report(const mw::SetupOutcome& outcome) {
  SetupScreenReport report;
  if (const auto* failed = std::get_if<mw::SetupFailed>(&outcome)) {
    report.error = failed->error;
    return report;
  }
  const auto* done = std::get_if<mw::SetupReport>(&outcome);
  // An outcome that holds neither a failure nor a report is still shown as an error, so the screen
  // never gets a report with nothing in it.
  if (!done) {
    report.error = kSetupLost;
    return report;
  }
  using H = mw::SetupHistory::Kind;
  const std::string created = "History: this folder is now a git repository, with .kavel/ ignored";
  switch (done->history.kind) {
    // Set-up changed nothing in the history of a folder that already was a repository, so it gets
    // no line.
    case H::AlreadyRepository: break;
    case H::Committed:
      report.lines.push_back(created + ", and everything in it saved as the first commit (" + done->history.detail +
                             ").");
      break;
    case H::Initialized:
      report.lines.push_back(created +
                             ". Nothing has been committed \xe2\x80\x94 the files here stay untracked until you make "
                             "your first commit.");
      break;
    case H::CommitFailed:
      report.lines.push_back(created + ", but the first commit could not be made \xe2\x80\x94 " + done->history.detail +
                             " Your files are untouched; you can commit them yourself.");
      break;
    // The one case with two lines: without a repository the agent files are not written, and the
    // second line says why.
    case H::NoRepository:
      report.lines.push_back(
          "History: none. There's no record of what changed, no undo, and nothing to restore from. Make this folder "
          "a git repository whenever you like and Kavel picks history up with no migration.");
      report.lines.push_back(
          "Agent tool files: not written. CLAUDE.md, AGENTS.md and .mcp.json name this project by its repository, "
          "and there isn't one yet.");
      break;
  }
  report.lines.push_back(store_line(done->store));
  for (const auto& file : done->agent_files) report.lines.push_back(agent_file_line(file));
  report.lines.push_back(library_line(done->library));
  using S = mw::StoreSetupOutcome::Kind;
  // Set only when a store is there. After Failed or RemoteUnreachable it stays empty, although the
  // lines above still report the other steps.
  if (done->store.kind == S::AlreadyPresent || done->store.kind == S::Created) report.project_folder = done->folder;
  return report;
}

core::Result<std::vector<mw::AgentFileResult>> EnableAgentHost::enable_repository(const fs::path& repository) {
  CORE_TRY_ASSIGN(report, model::enable::enable_repository(repository));
  std::vector<mw::AgentFileResult> files;
  // The change text becomes the `outcome` string. agent_file_line recognises only "created",
  // "updated" and "unchanged", so the wording has to match those exactly to get their sentences.
  for (const auto& change : report.files) files.push_back({change.label, mcp_dravel::adapters::change_text(change)});
  return files;
}

// Translates the store state into the outcome that store_line words, putting the path, error or
// reason in `detail`. The last std::get has no check of its own: it relies on RemoteUnavailable
// being the one state left and throws on any other.
mw::StoreSetupOutcome EnableAgentHost::resolve_adapter_root(const fs::path& folder) {
  using K = mw::StoreSetupOutcome::Kind;
  auto state = model::enable::ensure_repository_store(folder);
  using St = model::enable::RepositoryStoreState;
  if (std::holds_alternative<St::Ready>(state.state)) return {K::AlreadyPresent, {}};
  if (const auto* made = std::get_if<St::Initialized>(&state.state)) return {K::Created, made->path.string()};
  if (const auto* failed = std::get_if<St::InitFailed>(&state.state)) return {K::Failed, failed->message};
  return {K::RemoteUnreachable, std::get<St::RemoteUnavailable>(state.state).reason};
}

// Each choice maps to a fixed number that setup_project_folder takes: AskHistory to 2,
// WithoutHistory to 4, CreateRepository to 0, or to 1 when existing files are to be committed. The
// order of the tests matters, since the std::get after them throws unless CreateRepository is what
// remains.
mw::SetupOutcome run_project_setup(const fs::path& folder, bool create_anyway, const HistoryChoice& choice) {
  EnableAgentHost agents;
  if (std::holds_alternative<AskHistory>(choice)) return mw::setup_project_folder(folder, create_anyway, 2, agents);
  if (std::holds_alternative<WithoutHistory>(choice)) return mw::setup_project_folder(folder, create_anyway, 4, agents);
  const auto& create = std::get<CreateRepository>(choice);
  if (!create.commit_existing) return mw::setup_project_folder(folder, create_anyway, 0, agents);
  // Only this call passes the list for the first commit. The pointer goes into `choice`, which has
  // to stay alive until the call returns.
  return mw::setup_project_folder(folder, create_anyway, 1, agents, &create.first_commit);
}

// Looks in the folder first, so a store already here is found without touching the fetch set-up.
// NoStore is returned only once the fetch step has succeeded; its failure gives StoreUnreachable
// with the error text instead, so the two cases stay distinct.
ProjectCheckResult check_project_store(const fs::path& folder) {
  if (git::is_store_workspace(folder)) return StoreFound{};
  if (auto fetched = git::configure_store_fetch_refspec(folder); !fetched)
    return StoreUnreachable{fetched.error().text()};
  // The step above can bring the store in from the remote, so the folder is checked again; without
  // this, a store that had just arrived would be reported as missing.
  if (git::is_store_workspace(folder)) return StoreFound{};
  return NoStore{};
}

}  // namespace ui::screens
