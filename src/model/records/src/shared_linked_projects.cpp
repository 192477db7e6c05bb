/*
 * Looks up project ids by key and removes user names with passwords from the URLs kept in the
 * linked project registry.
 */
#include "model/records/shared_linked_projects.hpp"

namespace model::records {

// "local" and the project's own key win over registry entries, then the first matching entry
// counts. An unknown key gives an empty string.
std::string plan_project_id(const ProjectIdentity& self, const LinkedProjectRegistryStore& registry,
                            std::string_view project_key) {
  if (project_key == "local" || project_key == self.key) return self.project_id;
  for (const auto& entry : registry.entries)
    if (entry.key == project_key) return entry.project_id;
  return {};
}

std::string redact_url_credentials(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::string(url);
  const std::size_t authority = scheme_end + 3;
  // Ends the authority at the first path, query or fragment mark, so an '@' further on is not
  // taken for credentials.
  const auto authority_end = url.find_first_of("/?#", authority);
  const std::string_view host_part =
      url.substr(authority, authority_end == std::string_view::npos ? std::string_view::npos : authority_end - authority);
  // The last '@' is used, so a password that contains one is removed whole.
  const auto at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  // A user name without a colon stays, as in "git@host"; "user:pw@host" becomes "host".
  if (host_part.substr(0, at).find(':') == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

// Edits the registry in place and returns true only if some text really changed.
bool strip_linked_project_credentials(LinkedProjectRegistryStore& registry) {
  bool changed = false;
  auto scrub = [&](std::optional<std::string>& text) {
    if (!text) return;
    std::string clean = redact_url_credentials(*text);
    if (clean != *text) {
      *text = std::move(clean);
      changed = true;
    }
  };
  for (auto& entry : registry.entries) {
    scrub(entry.repo_url);
    scrub(entry.portable_hint);
  }
  return changed;
}

}  // namespace model::records
