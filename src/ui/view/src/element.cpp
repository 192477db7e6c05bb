/*
 * Turns a tree of elements and text into HTML, leaving out what the name and URL rules refuse and
 * escaping the rest. The writer, written_tag and written_attributes share those rules, so a caller
 * that compares two trees compares what reaches the page. Trees grow through attr and child, which
 * return the element for chaining. Refusal is silent: a refused attribute is left out, a refused
 * tag becomes span.
 */
#include "ui/view/element.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace ui::view {

namespace {

bool safe_name(std::string_view name) {
  // std::all_of is true for an empty range, so the empty name is refused first. Names are written
  // unescaped; quotes, spaces, '=' and '>' fail the test below, so a name cannot end its own slot.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Names a view may never write: inline handlers and script sources would run
// page script; the page's own handler forwarding uses data-on-*.
bool forbidden_attribute(std::string_view name) {
  // HTML attribute names ignore case, so onClick is lowered and refused, while data-on-click
  // starts with "data" and passes.
  const std::string lower = core::ascii_lower(name);
  return lower.starts_with("on") || lower == "srcdoc";
}

bool void_element(std::string_view tag) {
  static constexpr std::string_view kVoid[] = {"area", "br", "col", "hr", "img", "input", "link", "meta", "source", "wbr"};
  return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid);
}

bool url_attribute(std::string_view name) { return name == "href" || name == "src" || name == "action"; }

// Links go to our own scheme, the web, mail or an anchor of the page; what
// the page loads by itself (a picture) comes from our own scheme or is a
// data picture, never from outside.
bool safe_url(std::string_view name, std::string_view url) {
  // Prefixes must match exactly, so a relative path such as /a.png or //host/a.png is refused for
  // every URL attribute.
  if (name == "src") return url.starts_with("kavel://") || url.starts_with("data:image/");
  return url.starts_with("kavel://") || url.starts_with("https://") || url.starts_with("http://") ||
         url.starts_with("#") || url.starts_with("mailto:");
}

}  // namespace

Element& Element::attr(std::string name, std::string value) & {
  for (auto& [n, v] : attrs) {
    if (n == name) {
      // Classes add up: "row", then "active", gives "row active". An empty value takes the other
      // branch and clears the list.
      if (name == "class" && !value.empty()) {
        v += ' ';
        v += value;
      } else {
        v = std::move(value);
      }
      return *this;
    }
  }
  attrs.emplace_back(std::move(name), std::move(value));
  return *this;
}

Element& Element::child(Node node) & {
  children.push_back(std::move(node));
  return *this;
}

const std::string* Element::find_attr(std::string_view name) const {
  for (const auto& [n, v] : attrs)
    if (n == name) return &v;
  return nullptr;
}

// Both kinds of quote are escaped so that the result fits text and quoted attribute values alike.
// Multi-byte UTF-8 passes through, since its bytes never equal these ASCII characters.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

bool writes_attribute(const std::string& name, const std::string& value) {
  if (!safe_name(name) || forbidden_attribute(name)) return false;
  return !url_attribute(name) || safe_url(name, value);
}

}  // namespace

// The view points into element.tag or at a literal, so it must not outlive the element.
std::string_view written_tag(const Element& element) {
  return safe_name(element.tag) && element.tag != "script" ? std::string_view(element.tag) : "span";
}

std::vector<std::pair<std::string, std::string>> written_attributes(const Element& element) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : element.attrs)
    if (writes_attribute(name, value)) out.emplace_back(name, value);
  return out;
}

void render_html(const Node& node, std::string& out) {
  if (const auto* text = std::get_if<Text>(&node)) {
    out += escape_html(text->text);
    return;
  }
  const auto& element = std::get<Element>(node);
  std::string_view tag = written_tag(element);
  out += '<';
  out += tag;
  for (const auto& [name, value] : element.attrs) {
    if (!writes_attribute(name, value)) continue;
    out += ' ';
    out += name;
    out += "=\"";
    out += escape_html(value);
    out += '"';
  }
  out += '>';
  // A void element has no end tag in HTML, so any children it was given are not written either.
  if (void_element(tag)) return;
  for (const auto& child : element.children) render_html(child, out);
  out += "</";
  out += tag;
  out += '>';
}

std::string render_html(const Node& node) {
  std::string out;
  render_html(node, out);
  return out;
}

std::string text_content(const Node& node) {
  if (const auto* text = std::get_if<Text>(&node)) return text->text;
  std::string out;
  for (const auto& child : std::get<Element>(node).children) out += text_content(child);
  return out;
}

namespace {

// Compares whole words: "row active" is tested as "row", then, with 4 characters removed, as
// "active". "row-title" does not match "row".
bool has_class(const Element& element, std::string_view name) {
  const std::string* classes = element.find_attr("class");
  if (!classes) return false;
  std::string_view rest = *classes;
  while (!rest.empty()) {
    auto space = rest.find(' ');
    if (rest.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

// Parents come before their children. The pointers lead into the tree itself, so they hold only
// while it lives unchanged.
void collect(const Node& node, std::string_view name, std::vector<const Element*>& out) {
  const auto* element = std::get_if<Element>(&node);
  if (!element) return;
  if (has_class(*element, name)) out.push_back(element);
  for (const auto& child : element->children) collect(child, name, out);
}

}  // namespace

std::vector<const Element*> find_by_class(const Node& root, std::string_view class_name) {
  std::vector<const Element*> out;
  collect(root, class_name, out);
  return out;
}

}  // namespace ui::view
