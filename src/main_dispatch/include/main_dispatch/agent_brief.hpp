// The agent protocol: what an agent working in a Kavel-managed repository
// must know before its first call, followed by the project's charter.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace main_dispatch {

// The protocol that ships with the program (Markdown, "# Agent Protocol").
[[nodiscard]] std::string_view builtin_agent_protocol();

// The protocol for `root`: the user's own ~/.kavel/brief.md when it reads as
// text (HOME, else USERPROFILE; an empty value means no home folder), else
// the built-in one; then, when the workspace has a charter, a separator and
// the charter. Never fails.
[[nodiscard]] std::string agent_brief(const std::filesystem::path& root);

}  // namespace main_dispatch
