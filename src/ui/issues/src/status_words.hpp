// An issue's status in capitals, as the dialog and the inspector show it.
#pragma once

#include <string_view>

#include "model/records/issue_record.hpp"

namespace ui::issues::detail {

[[nodiscard]] constexpr std::string_view status_word(model::records::IssueStatus status) {
  switch (status) {
    case model::records::IssueStatus::Active: return "ACTIVE";
    case model::records::IssueStatus::Backlog: return "BACKLOG";
    case model::records::IssueStatus::Done: return "DONE";
    case model::records::IssueStatus::Declined: return "DECLINED";
  }
  return "BACKLOG";
}

}  // namespace ui::issues::detail
