// Which front a lifecycle answer goes to, and how its next steps are named
// there: a person at the command line is given the command to type, an agent
// over the tool protocol the tool call to make. A hint that names the other
// front's way sends its reader to something that does not exist for them.
#pragma once

#include <string>
#include <string_view>

namespace model::services::lifecycle {

enum class Front : unsigned char { CommandLine, Tools };

enum class Step : unsigned char { Start, Done, Takeover, Resolve, ConfigureVerification, RecordVerification, PeopleUse };

// "kavel start ISS-01" on the command line, `kavel_start {"id": "ISS-01"}`
// over the tools; placeholders the caller must fill stay in angle brackets.
[[nodiscard]] std::string next_step(Front front, Step step, std::string_view id);

// A next-step command of the command line ("kavel start ISS-01", "kavel
// plan next", "kavel edit ISS-01 --resolution-file <file>") as the tool call
// that does the same; a text that is no such command comes back unchanged.
[[nodiscard]] std::string as_tool_call(std::string_view command);

}  // namespace model::services::lifecycle
