// A decision section's Markdown as element nodes (GitHub-flavoured: tables,
// strike-through, autolinks). Built from the parsed document into the
// element tree rather than as HTML, so record text is always escaped by the
// writer: raw HTML in the text shows as text, and a link or image keeps its
// target only for http, https and mailto (`ui::markdown::link_allowed`;
// others show as their text).
#pragma once

#include <string_view>

#include "ui/view/element.hpp"

namespace ui::decisions {

// A `div` of class "md" holding the rendered blocks.
[[nodiscard]] view::Element section_markdown(std::string_view markdown);

}  // namespace ui::decisions
