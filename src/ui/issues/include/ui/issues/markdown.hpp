// Markdown of an issue's description or resolution as desktop elements.
//
// Every piece of the source becomes an element or a text node, so text is
// always shown as text: raw HTML in the source is dropped, images show
// their alternative text and load nothing, and a link keeps its address
// only when it is a web or mail address (http:, https:, mailto:); any other
// link is shown as its text alone. Parsed as CommonMark with the
// strikethrough extension and no other.
#pragma once

#include <string_view>
#include <vector>

#include "ui/view/element.hpp"

namespace ui::issues {

// The elements of `markdown`, in order; none for an empty text.
[[nodiscard]] std::vector<view::Node> render_markdown_nodes(std::string_view markdown);

// A link destination the renderer keeps: it begins with "http://",
// "https://" or "mailto:" (case-sensitive, as the page's link filter reads it).
[[nodiscard]] bool markdown_link_allowed(std::string_view destination);

}  // namespace ui::issues
