#include "ui/issues/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace ui::issues {

using view::el;
using view::Element;
using view::Node;

namespace {

// Deeper nesting than this (a thousand '>' in a row) is shown as its text:
// the walk below is recursive.
constexpr int kMaxDepth = 64;

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

std::string literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text ? std::string(text) : std::string();
}

void append_plain_text(cmark_node* node, std::string& out) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_CODE:
    case CMARK_NODE_CODE_BLOCK: out += literal(node); return;
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK: out += ' '; return;
    default: break;
  }
  for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) append_plain_text(c, out);
}

void convert_children(cmark_node* node, std::vector<Node>& out, int depth);

Element with_children(Element element, cmark_node* node, int depth) {
  std::vector<Node> children;
  convert_children(node, children, depth + 1);
  for (auto& c : children) element.child(std::move(c));
  return element;
}

// One node of the document, appended to `out` (nothing for what is ignored).
void convert(cmark_node* node, std::vector<Node>& out, int depth) {
  if (depth > kMaxDepth) {
    std::string text;
    append_plain_text(node, text);
    if (!text.empty()) out.emplace_back(view::Text{std::move(text)});
    return;
  }
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT: out.emplace_back(view::Text{literal(node)}); return;
    case CMARK_NODE_CODE: out.emplace_back(el("code").cls("md-inline-code").text(literal(node))); return;
    case CMARK_NODE_SOFTBREAK: out.emplace_back(view::Text{" "}); return;
    case CMARK_NODE_LINEBREAK: out.emplace_back(el("br")); return;
    case CMARK_NODE_THEMATIC_BREAK: out.emplace_back(el("hr")); return;
    case CMARK_NODE_HTML_INLINE:
    case CMARK_NODE_FOOTNOTE_REFERENCE: return;
    case CMARK_NODE_HTML_BLOCK: out.emplace_back(el("span")); return;
    case CMARK_NODE_CODE_BLOCK:
      out.emplace_back(el("pre").cls("md-code-block").child(el("code").text(literal(node))));
      return;
    case CMARK_NODE_PARAGRAPH: out.emplace_back(with_children(el("p"), node, depth)); return;
    case CMARK_NODE_HEADING: {
      int level = cmark_node_get_heading_level(node);
      if (level < 1) level = 1;
      if (level > 6) level = 6;
      out.emplace_back(with_children(el("h" + std::to_string(level)), node, depth));
      return;
    }
    case CMARK_NODE_BLOCK_QUOTE: out.emplace_back(with_children(el("blockquote"), node, depth)); return;
    case CMARK_NODE_LIST:
      out.emplace_back(
          with_children(el(cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? "ol" : "ul"), node, depth));
      return;
    case CMARK_NODE_ITEM: out.emplace_back(with_children(el("li"), node, depth)); return;
    case CMARK_NODE_EMPH: out.emplace_back(with_children(el("em"), node, depth)); return;
    case CMARK_NODE_STRONG: out.emplace_back(with_children(el("strong"), node, depth)); return;
    case CMARK_NODE_LINK: {
      const char* url = cmark_node_get_url(node);
      std::string destination = url ? url : "";
      if (markdown_link_allowed(destination))
        out.emplace_back(with_children(el("a").attr("href", std::move(destination)), node, depth));
      else
        out.emplace_back(with_children(el("span"), node, depth));
      return;
    }
    default: break;
  }
  const char* type = cmark_node_get_type_string(node);
  if (type && std::strcmp(type, "strikethrough") == 0) {
    out.emplace_back(with_children(el("s"), node, depth));
    return;
  }
  // Images, and whatever an extension that is off would have made.
  out.emplace_back(with_children(el("span"), node, depth));
}

void convert_children(cmark_node* node, std::vector<Node>& out, int depth) {
  for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) convert(c, out, depth);
}

}  // namespace

bool markdown_link_allowed(std::string_view destination) {
  return destination.starts_with("http://") || destination.starts_with("https://") ||
         destination.starts_with("mailto:");
}

std::vector<Node> render_markdown_nodes(std::string_view markdown) {
  std::vector<Node> out;
  if (markdown.empty()) return out;
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  if (!parser) return out;
  if (cmark_syntax_extension* strike = cmark_find_syntax_extension("strikethrough"))
    cmark_parser_attach_syntax_extension(parser.get(), strike);
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
  if (document) convert_children(document.get(), out, 0);
  return out;
}

}  // namespace ui::issues
