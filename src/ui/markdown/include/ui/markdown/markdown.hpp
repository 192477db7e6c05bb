// Markdown as desktop elements.
//
// Every piece of the source becomes an element or a text node, so text is
// always shown as text. A link keeps its address only when it is a web or
// mail address (see `link_allowed`); any other shows as its text alone.
// Nesting deeper than the walk allows is shown as its plain text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/view/element.hpp"

namespace ui::markdown {

// What raw HTML in the source becomes.
enum class RawHtml {
  Drop,  // inline HTML is left out; an HTML block becomes an empty span
  Text,  // both show as their source text (a block as a `p.md-raw`)
};

struct Style {
  // cmark-gfm syntax extensions to turn on ("strikethrough", "table", "autolink").
  std::vector<std::string> extensions;
  RawHtml raw_html = RawHtml::Drop;
  // Images with an allowed web address load as `img`; otherwise (and always
  // for mail addresses) an image shows its alternative text.
  bool load_images = false;
  // The text of an image or a refused link is wrapped in a `span`.
  bool wrap_unlinked_text = false;
  // Paragraphs directly inside a tight list's items show as their content.
  bool tight_lists_inline = false;
  // A soft line break shows as a line feed (else a space).
  bool soft_break_as_newline = false;
  // Links carry rel="noopener noreferrer", target="_blank" and their title.
  bool links_open_outside = false;
  std::string strikethrough_tag = "s";
  std::string inline_code_class;  // empty: none
  std::string code_block_class;   // on the `pre`; empty: none
};

// The elements of `markdown`, in order; none for an empty text.
[[nodiscard]] std::vector<view::Node> render(std::string_view markdown, const Style& style);

// A link destination that may stay a link: after surrounding white space,
// it begins with http://, https:// or mailto: (the scheme in any case).
[[nodiscard]] bool link_allowed(std::string_view destination);

}  // namespace ui::markdown
