// Operations still to be written; each answers "not built yet".
#include "mcp_dravel/adapters.hpp"

namespace mcp_dravel::adapters {

namespace fs = std::filesystem;

// Fails through the Status and touches neither argument nor disk.
core::Status write_instruction_block(const AdapterPlan&, const fs::path&) { return core::fail("not built yet"); }
// nullopt for any input, so a caller gets no replacement text to write.
std::optional<std::string> replace_codex_server_table(std::string_view, std::string_view, std::string_view) {
  return std::nullopt;
}
// Uses the error side of the result. An inner string would instead mean a completed call with a
// message to show.
core::Result<std::optional<std::string>> write_codex_repository_config(const AdapterPlan&, const fs::path&) {
  return core::fail("not built yet");
}
core::Result<fs::path> find_repository_root(const fs::path&) { return core::fail("not built yet"); }
core::Result<AdapterReport> apply_repository_setup(const AdapterPlan&, const fs::path&) {
  return core::fail("not built yet");
}
core::Result<std::optional<std::string>> ensure_gitignore_entry(const fs::path&, std::string_view) {
  return core::fail("not built yet");
}
core::Result<AdapterReport> register_user_servers(const AdapterPlan&, const fs::path&, const fs::path&) {
  return core::fail("not built yet");
}
core::Result<AdapterReport> unregister_user_servers(const AdapterPlan&, const fs::path&, const fs::path&) {
  return core::fail("not built yet");
}
core::Result<AdapterReport> register_claude_project_servers(const AdapterPlan&, const fs::path&, const fs::path&) {
  return core::fail("not built yet");
}
core::Result<AdapterReport> unregister_claude_project_servers(const AdapterPlan&, const fs::path&, const fs::path&) {
  return core::fail("not built yet");
}
// Gives the path's text as passed: a relative root yields a relative key, and links are not
// resolved.
std::string claude_project_key(const fs::path& root) { return root.string(); }
// No folding takes place, so "/a/" and "/a" remain different keys.
std::string normalized_project_key(std::string_view key) { return std::string(key); }
std::string strip_verbatim_prefix(std::string_view path) { return std::string(path); }
// Matches no key, in agreement with the empty list find_claude_project_keys returns.
bool project_key_matches(std::string_view, const fs::path&) { return false; }
std::vector<std::string> find_claude_project_keys(const fs::path&, const fs::path&) { return {}; }
// A set string means refusal, so a caller must treat the object as not merged; it is left
// unchanged.
std::optional<std::string> merge_claude_server_entry(core::Json&, const std::vector<ServerRegistration>&) {
  return "not built yet";
}
// false tells the caller that nothing was removed and no write is due.
bool remove_owned_claude_entries(core::Json&, const std::vector<ServerRegistration>&) { return false; }
core::Result<std::optional<std::string>> remove_claude_project_servers(const AdapterPlan&, const fs::path&,
                                                                       const std::vector<std::string>&) {
  return core::fail("not built yet");
}

}  // namespace mcp_dravel::adapters
