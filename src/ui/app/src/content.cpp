#include "ui/app/content.hpp"

#include "git/repo.hpp"
#include "plan_views.hpp"
#include "ui/app/label_filters.hpp"
#include "ui/app/texts.hpp"
#include "ui/view/host.hpp"

namespace ui::app {

using view::el;
using view::Event;
using view::Node;

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::string date_of(const std::optional<std::string>& recorded_at) {
  if (!recorded_at) return {};
  return recorded_at->substr(0, recorded_at->find('T'));
}

}  // namespace

bool linked_project_synced(const LinkedProjectView& view) {
  return view.local_path && git::is_kavel_cache_path(*view.local_path);
}

Node render_content_header(const FilterSignals& filters, const std::vector<std::string>& prefixes,
                           const std::vector<std::pair<std::string, std::size_t>>& tallies, std::size_t filtered_count,
                           const DashboardSignals& s) {
  auto header = el("div").cls("sticky-header");
  if (const auto& linked = s.linked_view.get()) {
    const bool synced = linked_project_synced(*linked);
    auto banner = el("div").cls("active-project-banner");
    auto help = s.help_text;
    std::string text(linked_banner_help(synced));
    view::on(banner, "mouseenter", [help, text](const Event&) { help.set(text); });
    view::on(banner, "mouseleave", [help](const Event&) { help.set(kDefaultHelpText); });
    banner.child(el("span").cls("active-project-badge").text(linked->label));
    banner.child(el("span").cls("active-project-hint")
                     .text(synced ? " \xe2\x80\x94 viewing linked project (synced via git)"
                                  : " \xe2\x80\x94 viewing linked project"));
    header.child(std::move(banner));
  }
  if (!prefixes.empty() || !tallies.empty()) {
    LabelFilterProps props{prefixes, {}, filtered_count};
    for (const auto& [label, count] : tallies) props.topics.push_back({label, count});
    header.child(label_filters("label-filters", props, filters, s.help_text));
  }
  return header;
}

Node content_pane(bool board_visible, const DashboardSignals& s) {
  if (board_visible) return view::Text{};
  return detail::decision_page_for(s);
}

std::vector<HomeIssueView> collect_linked_blocker_views(const std::vector<PlanStripRow>& rows,
                                                        const std::vector<LinkedProjectView>& linked) {
  std::vector<HomeIssueView> out;
  for (const auto& row : rows) {
    if (!row.blocker) continue;
    const model::records::WorkspaceIssue* found = nullptr;
    for (const auto& project : linked) {
      if (project.key != row.project_key) continue;
      for (const auto& issue : project.issues)
        if (issue.id == row.issue_id) {
          found = &issue;
          break;
        }
      break;
    }
    HomeIssueView view;
    view.id = row.issue_id;
    view.title = row.title.empty() ? row.issue_id : row.title;
    view.status_key = std::string(model::records::issue_status_name(row.status));
    view.status_label = upper(view.status_key);
    view.project_label = row.project_label;
    if (found) {
      view.description = found->description;
      view.resolution = found->resolution;
      view.labels = found->labels;
      view.files = found->files;
      view.links = found->links;
      view.depends_on = found->depends_on;
      view.decision_refs = found->decision_refs;
      view.date = date_of(found->recorded_at);
      view.owner_id = found->owner_id;
    } else {
      view.description = kMissingBlockerText;
    }
    out.push_back(std::move(view));
  }
  return out;
}

}  // namespace ui::app
