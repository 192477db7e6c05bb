// The long helps (`--help`, `kavel help <command>`) of the command tree.
// Text is printed exactly as written: the parser never re-wraps it.
#pragma once

#include <string_view>

namespace cli::text {

// extern is needed because a const object at namespace scope has internal linkage by default;
// without it each including file would hold its own object, and the line would not compile without
// an initializer. Only the address is visible here, so the text and its length can't be used in a
// static_assert or other constant expression by a file that merely includes this header.
extern const std::string_view kRootLong;
extern const std::string_view kInitLong;
extern const std::string_view kReinstallLong;
extern const std::string_view kAgentGuardLong;
extern const std::string_view kEnableLong;
extern const std::string_view kListLong;
extern const std::string_view kLabelsLong;
extern const std::string_view kFilesLong;
extern const std::string_view kRefsLong;
extern const std::string_view kShowLong;
extern const std::string_view kDeclineLong;
extern const std::string_view kSupersedeLong;
extern const std::string_view kShelveLong;
extern const std::string_view kNewLong;
extern const std::string_view kDecomposeLong;
extern const std::string_view kEditLong;
extern const std::string_view kMoveLong;
extern const std::string_view kPlanLong;
extern const std::string_view kApplyLong;
extern const std::string_view kBatchLong;
extern const std::string_view kLintLong;
extern const std::string_view kLinkLong;
extern const std::string_view kRelinkLong;
extern const std::string_view kSetLong;
extern const std::string_view kRenameIdLong;
extern const std::string_view kHelpLong;
extern const std::string_view kStartLong;
extern const std::string_view kFinishLong;
extern const std::string_view kHandoffLong;
extern const std::string_view kDoneLong;
extern const std::string_view kTakeoverLong;
extern const std::string_view kHotfixLong;
extern const std::string_view kRestoreLong;
extern const std::string_view kGcLong;
extern const std::string_view kMigrateStoresLong;
// Defined with the two kDecision views below and kRootLong in long_helps_fixed.cpp. Each name may
// have only one definition in the program, so a text that moves to another source file has to
// leave the old one.
extern const std::string_view kDecisionLong;
extern const std::string_view kDecisionDraftIssuesLong;
extern const std::string_view kDecisionEditLong;
extern const std::string_view kExportArchitectureLong;
extern const std::string_view kDoctorLong;
extern const std::string_view kResolveStoreLong;
extern const std::string_view kMcpLong;
// A new help needs a declaration here and a definition of the same type that sees it.
extern const std::string_view kSetupLong;

}  // namespace cli::text
