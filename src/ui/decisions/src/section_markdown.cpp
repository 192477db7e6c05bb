#include "ui/decisions/section_markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/text.hpp"

namespace ui::decisions {

using view::el;
using view::Element;

namespace {

struct DocFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct ParserFree {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};

std::string literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text ? text : "";
}

void append_children(cmark_node* node, Element& into);

// The inline text of a subtree, for an unsafe link or an image's alt.
std::string plain_text(cmark_node* node) {
  std::string out;
  for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
    switch (cmark_node_get_type(c)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE: out += literal(c); break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK: out += ' '; break;
      default: out += plain_text(c);
    }
  }
  return out;
}

Element block(const char* tag, cmark_node* node) {
  Element e(tag);
  append_children(node, e);
  return e;
}

std::string extension_type(cmark_node* node) {
  const char* name = cmark_node_get_type_string(node);
  return name ? name : "";
}

void append_node(cmark_node* node, Element& into) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH: into.child(block("p", node)); return;
    case CMARK_NODE_HEADING: {
      const int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
      into.child(block(("h" + std::to_string(level)).c_str(), node));
      return;
    }
    case CMARK_NODE_BLOCK_QUOTE: into.child(block("blockquote", node)); return;
    case CMARK_NODE_LIST:
      into.child(block(cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? "ol" : "ul", node));
      return;
    case CMARK_NODE_ITEM: {
      // A tight list's paragraphs show as their inline content.
      Element li("li");
      const bool tight = cmark_node_get_list_tight(cmark_node_parent(node));
      for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
        if (tight && cmark_node_get_type(c) == CMARK_NODE_PARAGRAPH)
          append_children(c, li);
        else
          append_node(c, li);
      }
      into.child(std::move(li));
      return;
    }
    case CMARK_NODE_CODE_BLOCK: into.child(el("pre").child(el("code").text(literal(node)))); return;
    case CMARK_NODE_HTML_BLOCK: {
      std::string text = literal(node);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      into.child(el("p").cls("md-raw").text(std::move(text)));
      return;
    }
    case CMARK_NODE_THEMATIC_BREAK: into.child(el("hr")); return;
    case CMARK_NODE_TEXT: into.text(literal(node)); return;
    case CMARK_NODE_HTML_INLINE: into.text(literal(node)); return;
    case CMARK_NODE_SOFTBREAK: into.text("\n"); return;
    case CMARK_NODE_LINEBREAK: into.child(el("br")); return;
    case CMARK_NODE_CODE: into.child(el("code").text(literal(node))); return;
    case CMARK_NODE_EMPH: into.child(block("em", node)); return;
    case CMARK_NODE_STRONG: into.child(block("strong", node)); return;
    case CMARK_NODE_LINK: {
      const char* url = cmark_node_get_url(node);
      if (url && safe_link_target(url)) {
        Element a("a");
        a.attr("href", url).attr("rel", "noopener noreferrer").attr("target", "_blank");
        if (const char* title = cmark_node_get_title(node); title && *title) a.attr("title", title);
        append_children(node, a);
        into.child(std::move(a));
      } else {
        append_children(node, into);
      }
      return;
    }
    case CMARK_NODE_IMAGE: {
      const char* url = cmark_node_get_url(node);
      if (url && safe_link_target(url) && !core::ascii_lower(url).starts_with("mailto:"))
        into.child(el("img").attr("src", url).attr("alt", plain_text(node)));
      else
        into.text(plain_text(node));
      return;
    }
    default: break;
  }
  const std::string type = extension_type(node);
  if (type == "table") return into.child(block("table", node)), void();
  if (type == "table_header") return into.child(el("thead").child(block("tr", node))), void();
  if (type == "table_row") return into.child(block("tr", node)), void();
  if (type == "table_cell") {
    const bool head = extension_type(cmark_node_parent(node)) == "table_header";
    return into.child(block(head ? "th" : "td", node)), void();
  }
  if (type == "strikethrough") return into.child(block("del", node)), void();
  append_children(node, into);  // anything else: its content
}

void append_children(cmark_node* node, Element& into) {
  for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) append_node(c, into);
}

}  // namespace

bool safe_link_target(std::string_view url) {
  const std::string lowered = core::ascii_lower(core::trim(url));
  return lowered.starts_with("http://") || lowered.starts_with("https://") || lowered.starts_with("mailto:");
}

Element section_markdown(std::string_view markdown) {
  cmark_gfm_core_extensions_ensure_registered();
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  for (const char* name : {"table", "strikethrough", "autolink"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, DocFree> doc(cmark_parser_finish(parser.get()));
  Element root("div");
  root.cls("md");
  if (doc) append_children(doc.get(), root);
  return root;
}

}  // namespace ui::decisions
