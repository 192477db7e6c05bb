/*
 * Finds a page file in the table of embedded files and pairs its bytes with a content type chosen
 * by suffix, so a path outside the table gives nothing. It also supplies the page's security
 * policy and sorts addresses into load, open externally or refuse.
 */
#include <cstring>

#include "ui/window/desktop.hpp"

namespace ui::window::embedded {
struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};
extern const EmbeddedFile kEmbedded[];
}  // namespace ui::window::embedded

namespace ui::window {

namespace {

std::string_view type_of(std::string_view name) {
  if (name.ends_with(".html")) return "text/html";
  if (name.ends_with(".css")) return "text/css";
  if (name.ends_with(".js")) return "text/javascript";
  if (name.ends_with(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace

std::optional<PageFile> page_file(std::string_view path) {
  // The table carries no count; an entry with a null name ends it.
  for (const auto* f = embedded::kEmbedded; f->name; ++f) {
    if (path == f->name)
      return PageFile{std::string_view(reinterpret_cast<const char*>(f->data), f->size), type_of(path)};
  }
  return std::nullopt;
}

std::string_view content_security_policy() {
  return "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
         "img-src 'self' data:; connect-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

NavigationVerdict judge_navigation(std::string_view uri) {
  if (uri.starts_with("kavel://app/")) return NavigationVerdict::Load;
  if (uri.starts_with("https://") || uri.starts_with("http://")) return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

}  // namespace ui::window
