#include "ui/plans/plan_strip.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "core/utf8.hpp"
#include "model/services/plans/plan_state.hpp"
#include "ui/view/host.hpp"

namespace ui::plans {

using model::records::IssueStatus;
using model::records::PlanEntryStore;
using model::records::WorkspaceIssue;
using view::el;
using view::Element;
using view::Event;
using view::Node;
using view::Scope;
using view::Signal;
using view::ViewHost;

std::string_view plan_row_state_label(PlanRowState state, IssueStatus status) {
  switch (state) {
    case PlanRowState::Blocked: return "BLOCKED";
    case PlanRowState::Landed: return "DONE";
    case PlanRowState::Missing: return "MISSING";
    default: return status == IssueStatus::Active ? "IN PROGRESS" : "OPEN";
  }
}

std::string_view plan_row_state_class(PlanRowState state, IssueStatus status) {
  switch (state) {
    case PlanRowState::Blocked: return "s-blocked";
    case PlanRowState::Landed: return "s-done";
    case PlanRowState::Missing: return "s-missing";
    default: return status == IssueStatus::Active ? "s-progress" : "s-open";
  }
}

std::vector<PlanStripRow> build_plan_rows(const std::vector<PlanEntryStore>& entries,
                                          const std::vector<WorkspaceIssue>& issues) {
  std::unordered_map<std::string_view, const WorkspaceIssue*> by_id;
  by_id.reserve(issues.size());
  for (const auto& issue : issues) by_id[issue.id] = &issue;
  std::vector<PlanStripRow> rows;
  rows.reserve(entries.size());
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const auto& entry = entries[n];
    PlanStripRow row{n, entry.project_key, entry.issue_id, entry.issue_id, IssueStatus::Backlog, PlanRowState::Missing,
                     {}};
    auto found = model::services::plans::is_local_key(entry.project_key) ? by_id.find(entry.issue_id) : by_id.end();
    if (found != by_id.end()) {
      const WorkspaceIssue& issue = *found->second;
      row.title = issue.title;
      row.status = issue.status;
      if (issue.status == IssueStatus::Done || issue.status == IssueStatus::Declined) {
        row.state = PlanRowState::Landed;
      } else {
        for (const auto& dep : issue.depends_on) {
          auto d = by_id.find(dep);
          if (d == by_id.end() || d->second->status != IssueStatus::Done) row.blocked_by.push_back(dep);
        }
        row.state = row.blocked_by.empty() ? PlanRowState::Open : PlanRowState::Blocked;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

ShownPlan shown_plan(const model::workspace::WorkspacePlan& plan) {
  if (const auto& active = plan.named_plans.active_plan_id)
    for (const auto& named : plan.named_plans.plans)
      if (named.plan_id == *active && !named.archived) return {named.plan_id, named.name, named.entries};
  return {std::nullopt, std::string(model::services::plans::kBacklogName), plan.entries};
}

std::size_t plan_columns(double width) {
  if (!(width > 0)) return 5;
  const double room = std::max(width - 404, 276.0);
  return std::min<std::size_t>(static_cast<std::size_t>((room + 20) / 138), 20);
}

std::size_t plan_page_count(std::size_t rows, std::size_t columns) {
  return (std::max<std::size_t>(rows, 1) + columns - 1) / columns;
}

std::size_t initial_plan_page(const std::vector<PlanStripRow>& rows, std::size_t columns) {
  std::size_t landed = 0;
  while (landed < rows.size() && rows[landed].state == PlanRowState::Landed) ++landed;
  return landed == rows.size() ? 0 : landed / columns;
}

std::string plan_card_number(const std::optional<std::size_t>& index) {
  if (!index) return "\xe2\x80\x94";
  std::string n = std::to_string(*index + 1);
  return n.size() < 2 ? "0" + n : n;
}

namespace {

struct StripState {
  Signal<bool> menu_open{false};
  Signal<bool> new_plan_open{false};
  Signal<std::string> new_plan_name;
  Signal<bool> populate_confirm_open{false};
  // Set at the first render (the page of the first open row), then moved
  // by the pager; a populate goes back to the first page.
  Signal<std::optional<std::size_t>> page_index;
  // The plan whose drop waits for a confirmation, and its entry count.
  Signal<std::optional<std::pair<std::string, std::size_t>>> drop_pending;
};

struct CardState {
  Signal<bool> menu_open{false};
};

// Every action ends the same way: the strip shows what the store holds.
void finish(const PlanStripProps& props, const PlanActionResult& result) {
  if (props.reload) props.reload();
  if (auto message = plan_action_message(result); !message.empty() && props.report) props.report(message, true);
}

Element stop(Element e) {
  e.attr("data-stop-click", "");
  view::on(e, "click", [](const Event&) {});
  return e;
}

Element modal(const std::string& title, const std::function<void()>& close, Element body) {
  auto overlay = el("div").cls("modal-overlay open");
  view::on(overlay, "click", [close](const Event&) { close(); });
  auto x = el("button").cls("m-close").text("\xc3\x97");
  view::on(x, "click", [close](const Event&) { close(); });
  auto box = stop(el("div").cls("modal plan-modal"));
  box.child(el("div").cls("m-head").child(el("div").cls("m-title").text(title)).child(std::move(x)));
  box.child(el("div").cls("m-divider"));
  box.child(body.cls("m-body"));
  overlay.child(std::move(box));
  return overlay;
}

using PropsPtr = std::shared_ptr<const PlanStripProps>;

// Handlers share one copy of the props (the issue list is large).
Node card(const PropsPtr& props, const std::shared_ptr<const ShownPlan>& shown, const PlanStripRow& row,
          std::size_t entry_count) {
  const std::string key = row.project_key + "-" + row.issue_id;
  auto& st = view::local_state<CardState>("plan-card:" + key);
  const bool menu_open = st.menu_open.get();
  const std::string state_class(plan_row_state_class(row.state, row.status));
  auto c = el("div")
               .cls("card " + state_class + " plan-card")
               .key(key)
               .attr("data-id", row.issue_id)
               .attr("title", row.issue_id + " \xe2\x80\x93 " + row.title);
  auto menu_flag = st.menu_open;
  view::on(c, "click", [props, row, menu_flag](const Event&) {
    if (menu_flag.peek()) {
      menu_flag.set(false);
      return;
    }
    if (props->on_open_item) props->on_open_item(row.project_key, row.issue_id);
  });
  c.child(el("div").cls("num plan-card-seq").text(plan_card_number(row.plan_index)));
  c.child(el("div").cls("id plan-card-id-label").text(row.issue_id));
  c.child(el("div").cls("plan-card-title").text(row.title));
  c.child(el("div").cls("state-label").text(std::string(plan_row_state_label(row.state, row.status))));
  if (row.plan_index) {
    auto wrap = el("div").cls("plan-card-menu-wrap");
    auto more = stop(el("button").cls("plan-card-more").text("\xe2\x8b\xaf"));
    view::on(more, "click", [menu_flag](const Event&) { menu_flag.set(!menu_flag.peek()); });
    wrap.child(std::move(more));
    if (menu_open) {
      const std::size_t index = *row.plan_index;
      const PlanEntry entry{row.project_key, row.issue_id};
      auto menu = stop(el("div").cls("plan-card-menu"));
      auto move_button = [&](bool earlier) {
        auto b = stop(el("button").cls("plan-card-menu-item").text(earlier ? "\xe2\x86\x90 Earlier" : "Later \xe2\x86\x92"));
        if (earlier ? index == 0 : index + 1 >= entry_count) b.attr("disabled", "disabled");
        view::on(b, "click", [props, shown, index, entry, earlier, menu_flag](const Event&) {
          menu_flag.set(false);
          finish(*props, move_plan_entry_from_strip(props->root, shown->plan_id, index, entry, earlier));
        });
        return b;
      };
      menu.child(move_button(true));
      menu.child(move_button(false));
      auto remove = stop(el("button").cls("plan-card-menu-item plan-card-menu-remove").text("Remove"));
      view::on(remove, "click", [props, shown, entry, menu_flag](const Event&) {
        menu_flag.set(false);
        finish(*props, remove_plan_entry_from_strip(props->root, shown->plan_id, entry));
      });
      menu.child(std::move(remove));
      wrap.child(std::move(menu));
    }
    c.child(std::move(wrap));
  }
  return c;
}

}  // namespace

Node plan_strip(const PlanStripProps& given, const std::string& key) {
  auto& st = view::local_state<StripState>(key);
  const auto props = std::make_shared<const PlanStripProps>(given);
  const auto shown = std::make_shared<const ShownPlan>(shown_plan(given.plan));
  const auto rows = build_plan_rows(shown->entries, given.issues);
  const std::size_t columns = plan_columns(given.width);
  const std::size_t page_count = plan_page_count(rows.size(), columns);
  if (!st.page_index.peek()) view::untrack([&] { st.page_index.set(initial_plan_page(rows, columns)); });
  const std::size_t page = std::min(st.page_index.get().value_or(0), page_count - 1);
  auto page_signal = st.page_index;

  auto strip = el("section").cls("plan-shell plan-strip");
  auto head = el("div").cls("plan-head");
  head.child(el("span").cls("plan-tab-label").text("PLAN"));
  head.child(el("span").cls("plan-name").text(shown->name));
  head.child(el("span").cls("plan-desc").text(std::to_string(rows.size()) + (rows.size() == 1 ? " entry" : " entries")));
  head.child(el("div").cls("plan-rule"));
  auto menu_flag = st.menu_open;
  auto plans_button = el("button").cls("plan-pg-btn plan-menu-btn").text("ALL PLANS");
  view::on(plans_button, "click", [menu_flag](const Event&) { menu_flag.set(!menu_flag.peek()); });
  head.child(std::move(plans_button));
  auto populate = el("button").cls("plan-pg-btn plan-populate").text("Populate Plan");
  auto confirm_flag = st.populate_confirm_open;
  const bool has_entries = !shown->entries.empty();
  view::on(populate, "click", [props, shown, confirm_flag, has_entries, page_signal](const Event&) {
    if (props->populate_entries.empty()) return;
    if (has_entries) {
      confirm_flag.set(true);
      return;
    }
    page_signal.set(0);
    finish(*props, populate_plan_from_strip(props->root, shown->plan_id, props->populate_entries));
  });
  head.child(std::move(populate));
  strip.child(std::move(head));

  if (st.menu_open.get()) {
    auto menu = el("div").cls("plan-menu");
    menu.child(el("div").cls("plan-menu-title").text("ALL PLANS"));
    for (const auto& plan : props->plan.named_plans.plans) {
      if (plan.archived) continue;
      const bool active = shown->plan_id && *shown->plan_id == plan.plan_id;
      auto item = el("div").cls(active ? "plan-menu-item active" : "plan-menu-item").key(plan.plan_id);
      std::string id = plan.plan_id;
      view::on(item, "click", [props, id, menu_flag](const Event&) {
        menu_flag.set(false);
        finish(*props, use_plan_from_strip(props->root, id));
      });
      item.child(el("span").cls("plan-menu-name").text(plan.name));
      item.child(el("span").cls("plan-menu-count").text(std::to_string(plan.entries.size())));
      auto drop = stop(el("button").cls("plan-menu-drop").attr("title", "Drop " + plan.name).text("\xc3\x97"));
      auto pending = st.drop_pending;
      view::on(drop, "click", [props, id, pending](const Event&) {
        auto result = drop_plan_from_strip(props->root, id, false);
        if (result.needs_confirmation) {
          pending.set(std::pair{id, result.entry_count});
          return;
        }
        finish(*props, result);
      });
      item.child(std::move(drop));
      menu.child(std::move(item));
    }
    auto fresh = el("div").cls("plan-menu-item plan-menu-new").text("New plan\xe2\x80\xa6");
    auto new_flag = st.new_plan_open;
    view::on(fresh, "click", [menu_flag, new_flag](const Event&) {
      menu_flag.set(false);
      new_flag.set(true);
    });
    menu.child(std::move(fresh));
    strip.child(std::move(menu));
  }

  auto lane = el("div").cls("plan-lane");
  if (rows.empty()) lane.child(el("div").cls("plan-empty").text("No issues in this plan yet."));
  for (std::size_t n = page * columns; n < std::min(rows.size(), (page + 1) * columns); ++n)
    lane.child(card(props, shown, rows[n], shown->entries.size()));
  strip.child(std::move(lane));
  auto pager = el("div").cls("lane-pager");
  auto prev = el("button").cls("plan-pg-btn plan-pg-prev").text("\xe2\x80\xb9 Prev");
  if (page == 0) prev.attr("disabled", "disabled");
  view::on(prev, "click", [page_signal, page](const Event&) {
    if (page > 0) page_signal.set(page - 1);
  });
  auto next = el("button").cls("plan-pg-btn plan-pg-next").text("Next \xe2\x80\xba");
  if (page + 1 >= page_count) next.attr("disabled", "disabled");
  view::on(next, "click", [page_signal, page, page_count](const Event&) {
    if (page + 1 < page_count) page_signal.set(page + 1);
  });
  pager.child(std::move(prev))
      .child(el("span").cls("page plan-pg-num").text(std::to_string(page + 1) + " / " + std::to_string(page_count)))
      .child(std::move(next));
  strip.child(std::move(pager));

  if (const auto& pending = st.drop_pending.get()) {
    const auto [id, count] = *pending;
    std::string name = id;
    for (const auto& plan : props->plan.named_plans.plans)
      if (plan.plan_id == id) name = plan.name;
    auto pending_signal = st.drop_pending;
    auto close = [pending_signal] { pending_signal.set(std::nullopt); };
    auto body = el("div");
    body.child(el("p").cls("plan-drop-text").text("Plan '" + name + "' still has " + std::to_string(count) +
                                                  (count == 1 ? " entry" : " entries") +
                                                  ". Archive it to keep it as history, or drop it for good."));
    auto cancel = el("button").cls("m-edit-btn").text("Cancel");
    view::on(cancel, "click", [close](const Event&) { close(); });
    auto archive = el("button").cls("m-edit-btn plan-drop-archive").text("Archive");
    view::on(archive, "click", [props, id, close](const Event&) {
      close();
      finish(*props, archive_plan_from_strip(props->root, id));
    });
    auto drop = el("button").cls("m-edit-btn active plan-drop-confirm").text("Drop");
    view::on(drop, "click", [props, id, close](const Event&) {
      close();
      finish(*props, drop_plan_from_strip(props->root, id, true));
    });
    body.child(el("div").cls("m-actions").child(std::move(cancel)).child(std::move(archive)).child(std::move(drop)));
    strip.child(modal("Drop Plan?", close, std::move(body)));
  }

  if (st.populate_confirm_open.get()) {
    auto close = [confirm_flag] { confirm_flag.set(false); };
    auto body = el("div");
    body.child(el("p").text("Put " + std::to_string(props->populate_entries.size()) +
                            " open issues at the head of this plan?"));
    auto cancel = el("button").cls("m-edit-btn").text("Cancel");
    view::on(cancel, "click", [close](const Event&) { close(); });
    auto prepend = el("button").cls("m-edit-btn active plan-prepend").text("Prepend");
    view::on(prepend, "click", [props, shown, close, page_signal](const Event&) {
      close();
      page_signal.set(0);
      finish(*props, populate_plan_from_strip(props->root, shown->plan_id, props->populate_entries));
    });
    body.child(el("div").cls("m-actions").child(std::move(cancel)).child(std::move(prepend)));
    strip.child(modal("Prepend Plan?", close, std::move(body)));
  }

  if (st.new_plan_open.get()) {
    auto new_flag = st.new_plan_open;
    auto name_signal = st.new_plan_name;
    auto close = [new_flag, name_signal] {
      new_flag.set(false);
      name_signal.set("");
    };
    auto body = el("div");
    auto input = el("input").cls("modal-input plan-name-input").attr("placeholder", "Plan name...").attr(
        "value", name_signal.get());
    view::on(input, "input", [name_signal](const Event& e) { name_signal.set(e.value); });
    body.child(std::move(input));
    auto cancel = el("button").cls("m-edit-btn").text("Cancel");
    view::on(cancel, "click", [close](const Event&) { close(); });
    auto create = el("button").cls("m-edit-btn active plan-create").text("Create");
    view::on(create, "click", [props, name_signal, close](const Event&) {
      if (core::trim_unicode_whitespace(name_signal.peek()).empty()) return;  // the modal stays open
      auto result = create_plan_from_strip(props->root, name_signal.peek());
      close();
      finish(*props, result);
    });
    body.child(el("div").cls("m-actions").child(std::move(cancel)).child(std::move(create)));
    strip.child(modal("New Plan", close, std::move(body)));
  }
  return strip;
}

}  // namespace ui::plans
