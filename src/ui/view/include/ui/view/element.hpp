// The element tree views return, and its HTML form.
//
// Views are plain functions from state to an Element. Text and attribute
// values are escaped when written, so no value can open a tag, close an
// attribute or start a script; tag and attribute names are fixed words of
// the views and are checked against a safe alphabet. An address in href
// or action must be of our own scheme, the web, mail or an anchor, and a
// src (which the page loads at once) of our own scheme or a data picture;
// any other is left out. Event handlers are not
// part of the HTML: an element names them by id in `data-on-<event>`, and
// the page forwards the event with that id (see handlers.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ui::view {

struct Element;

struct Text {
  std::string text;
};

using Node = std::variant<Element, Text>;

struct Element {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<Node> children;

  Element() = default;
  explicit Element(std::string tag_name) : tag(std::move(tag_name)) {}

  Element& attr(std::string name, std::string value) &;
  Element&& attr(std::string name, std::string value) && { return std::move(attr(std::move(name), std::move(value))); }
  Element& cls(std::string value) & { return attr("class", std::move(value)); }
  Element&& cls(std::string value) && { return std::move(attr("class", std::move(value))); }
  // A keyed element keeps its identity across patches; a new key re-creates it.
  Element& key(std::string value) & { return attr("data-key", std::move(value)); }
  Element&& key(std::string value) && { return std::move(attr("data-key", std::move(value))); }
  Element& child(Node node) &;
  Element&& child(Node node) && { return std::move(child(std::move(node))); }
  Element& text(std::string value) & { return child(Text{std::move(value)}); }
  Element&& text(std::string value) && { return std::move(child(Text{std::move(value)})); }

  // The value of an attribute, or nullptr.
  [[nodiscard]] const std::string* find_attr(std::string_view name) const;
};

[[nodiscard]] inline Element el(std::string tag) { return Element(std::move(tag)); }

// Escapes & < > " ' for text and attribute values.
[[nodiscard]] std::string escape_html(std::string_view text);
// The tree as HTML. Elements whose tag or attribute name is outside
// [A-Za-z0-9-] are written as an empty `span` / skipped.
[[nodiscard]] std::string render_html(const Node& node);
void render_html(const Node& node, std::string& out);
// What the writer puts in the page for an element: its tag ("span" for an
// unsafe one) and the attributes it keeps, in order.
[[nodiscard]] std::string_view written_tag(const Element& element);
[[nodiscard]] std::vector<std::pair<std::string, std::string>> written_attributes(const Element& element);
// The concatenated text under a node (what a user reads).
[[nodiscard]] std::string text_content(const Node& node);

// Searches for tests and the harness: every element under `root` (itself
// included) whose class list holds `class_name`, in document order.
[[nodiscard]] std::vector<const Element*> find_by_class(const Node& root, std::string_view class_name);

}  // namespace ui::view
