// Markdown of an issue's description or resolution as desktop elements.
//
// Every piece of the source becomes an element or a text node, so text is
// always shown as text: raw HTML in the source is dropped, images show
// their alternative text and load nothing, and a link keeps its address
// only when it is a web or mail address (`ui::markdown::link_allowed`); any
// other link is shown as its text alone. Parsed as CommonMark with the
// strikethrough extension and no other.
#pragma once

#include <string_view>
#include <vector>

#include "ui/view/element.hpp"

namespace ui::issues {

// The elements of `markdown`, in order; none for an empty text.
[[nodiscard]] std::vector<view::Node> render_markdown_nodes(std::string_view markdown);

}  // namespace ui::issues
