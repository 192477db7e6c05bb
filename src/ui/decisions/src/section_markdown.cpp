/*
 * Renders decision text from markdown into a div of class "md".
 */
#include "ui/decisions/section_markdown.hpp"

#include "ui/markdown/markdown.hpp"

namespace ui::decisions {

view::Element section_markdown(std::string_view text) {
  // Built on the first call and shared by later ones. Raw HTML is set to appear as text, and soft
  // breaks as newlines.
  static const markdown::Style style = [] {
    markdown::Style s;
    s.extensions = {"table", "strikethrough", "autolink"};
    s.raw_html = markdown::RawHtml::Text;
    s.load_images = true;
    s.tight_lists_inline = true;
    s.soft_break_as_newline = true;
    s.links_open_outside = true;
    s.strikethrough_tag = "del";
    return s;
  }();
  view::Element root("div");
  root.cls("md");
  for (auto& node : markdown::render(text, style)) root.child(std::move(node));
  return root;
}

}  // namespace ui::decisions
