// The issue form of the Home page: a new issue, or the main fields of an
// existing one. It checks the minimum an issue needs (a title, an id prefix
// for a new issue, the four Scope Contract fields and a governing
// decision) and hands one finished record to its host, which creates or
// saves it; a refusal of the host is shown by the host, and the form keeps
// everything typed until the host closes it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/view/element.hpp"

namespace ui::issues {

struct IssueFormState {
  std::optional<std::string> id;  // present: edit mode
  std::string title;
  std::string category;
  std::string status = "backlog";
  std::string owner;
  std::string labels_text;
  std::vector<std::string> decisions;
  std::string concrete_change;
  std::string main_surface;
  std::string proof_of_done;
  std::string out_of_scope;
  friend bool operator==(const IssueFormState&, const IssueFormState&) = default;
};

struct IssueFormSubmit {
  std::optional<std::string> id;
  std::string title;
  std::string category;
  std::string status;
  std::optional<std::string> owner;
  std::vector<std::string> labels;
  std::vector<std::string> decisions;
  std::string description;
  friend bool operator==(const IssueFormSubmit&, const IssueFormSubmit&) = default;
};

using FormOptions = std::vector<std::pair<std::string, std::string>>;

// The four lines "**Concrete change:** …" to "**Out of scope:** …".
[[nodiscard]] std::string scope_contract_text(std::string_view concrete_change, std::string_view main_surface,
                                              std::string_view proof_of_done, std::string_view out_of_scope);
// Split at commas, each piece trimmed, empty pieces dropped.
[[nodiscard]] std::vector<std::string> form_labels(std::string_view labels_text);
// The record to hand on, or the first failed check's message.
[[nodiscard]] std::pair<std::optional<IssueFormSubmit>, std::string> check_issue_form(const IssueFormState& values);
// Removes the first occurrence of `id`, or appends it.
void toggle_decision(std::vector<std::string>& selected, const std::string& id);

struct IssueFormProps {
  IssueFormState state;
  FormOptions owner_options;     // (value, label)
  FormOptions decision_options;  // (decision id, title)
  std::function<void(const IssueFormSubmit&)> on_save;
  std::function<void()> on_cancel;
  std::function<void(const std::string& id)> on_delete;
};

// Its values are filled from `state` when first shown under `instance_key`.
[[nodiscard]] view::Element issue_form(const IssueFormProps& props, const std::string& instance_key);

}  // namespace ui::issues
