// Builders of the command tree, split by family. Each appends to the command
// it is given; none can fail.
#pragma once

#include <vector>

#include "cli/command_table.hpp"
#include "long_helps.hpp"

namespace cli::tree {

void add_issue_query_args(CommandSpec& cmd);
void add_bulk_query_args(CommandSpec& cmd);
void add_plan_args(CommandSpec& plan);
void add_decision_args(CommandSpec& decision);
void add_verification_args(CommandSpec& verification);
void add_comment_args(CommandSpec& comment);

// The 62 top-level commands in declaration order.
std::vector<CommandSpec> top_level_commands();

}  // namespace cli::tree
