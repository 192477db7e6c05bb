/*
 * Renders markdown to view nodes through the shared renderer under one fixed style, built on the
 * first call and reused afterwards, which drops raw HTML.
 */
#include "ui/issues/markdown.hpp"

#include "ui/markdown/markdown.hpp"

namespace ui::issues {

std::vector<view::Node> render_markdown_nodes(std::string_view markdown) {
  static const markdown::Style style = [] {
    markdown::Style s;
    s.extensions = {"strikethrough"};
    s.raw_html = markdown::RawHtml::Drop;
    s.wrap_unlinked_text = true;
    s.inline_code_class = "md-inline-code";
    s.code_block_class = "md-code-block";
    return s;
  }();
  return markdown::render(markdown, style);
}

}  // namespace ui::issues
