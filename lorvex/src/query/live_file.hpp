// Reading a live file for a query. Paths come from the caller or from index
// files (which may be borrowed from another worktree), so a caller other
// than the operator only reads files inside the project root, and every read
// the operator makes outside it is first recorded in the root's session
// audit. Both decisions are made on the opened file itself (its location as
// the open descriptor names it), and the bytes handed back are read from that
// same descriptor, so a link swapped after the decision cannot move the read
// elsewhere.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace lorvex::query {

// Who is reading: a caller other than the operator stays inside the root;
// the operator may leave it, each such read audited under `command`.
struct LiveAccess {
  bool operator_caller = false;
  std::string_view command;
};
inline constexpr LiveAccess kInsideRootOnly{};

// A regular file opened for reading and placed against the root.
struct OpenedLiveFile {
  int fd = -1;
  std::filesystem::path real_path;  // where the opened file lies; empty when it cannot be told
  std::filesystem::path real_root;  // the root with links resolved; empty when it cannot be
  std::string root_error;           // why the root could not be resolved
  bool inside_root = false;

  OpenedLiveFile() = default;
  OpenedLiveFile(OpenedLiveFile&& other) noexcept;
  OpenedLiveFile& operator=(OpenedLiveFile&&) = delete;
  ~OpenedLiveFile();

  // The whole file, read from the descriptor; the error is the system text.
  [[nodiscard]] core::Result<std::string> read_all() const;
  // The file as an audit line names it: relative to the root when inside it,
  // else its absolute location.
  [[nodiscard]] std::string audit_name() const;
  // "it lies outside the project root {root}", or why the root is unknown.
  [[nodiscard]] std::string outside_error() const;
};

// The bearer tokens of the loopback hubs ("serve-token") and of the
// resident owners ("mcp-owner.json"): whoever holds one can act as any
// agent, so no reader hands them out, whoever asks and wherever they lie
// (an owner's file sits inside the project's own .kavel folder). Decided on
// the opened file's own name, so a link to a token is refused as well.
inline constexpr std::string_view kSecretRefusal = "it holds a hub or owner token, which lorvex never reads";
[[nodiscard]] bool holds_hub_secret(const std::filesystem::path& real_path);

// Opens `path` (absolute, or relative to `root`); anything but a regular
// file is refused, and so is a token file (kSecretRefusal). The error is
// the system's error text.
[[nodiscard]] core::Result<OpenedLiveFile> open_live_file(const std::filesystem::path& root,
                                                          const std::filesystem::path& path);

// The whole text of `path` (absolute, or relative to `root`) under `access`.
// The error is the system's error text, the outside-the-root refusal, or
// the failure of the audit line (the file is then not handed back).
[[nodiscard]] core::Result<std::string> read_live_file(const std::filesystem::path& root,
                                                       const std::filesystem::path& path, const LiveAccess& access);

// The same, as UTF-8 text ("stream did not contain valid UTF-8" otherwise).
[[nodiscard]] core::Result<std::string> read_live_text(const std::filesystem::path& root,
                                                       const std::filesystem::path& path, const LiveAccess& access);

// Appends {"timestamp","command","file"} as one line to
// <root>/.lorvex/session-audit.jsonl, creating the folder and the file when
// missing (a link in the log's place is refused). Errors: "Failed to create
// {dir}: {error}", "System time is before UNIX epoch: {error}", "Failed to
// open {log}: {error}", "Failed to write {log}: {error}".
[[nodiscard]] core::Status append_session_audit(const std::filesystem::path& root, std::string_view command,
                                                std::string_view file);

}  // namespace lorvex::query
