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

}  // namespace model::services::lifecycle
