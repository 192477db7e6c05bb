/*
 * Parses Markdown with cmark-gfm and turns the resulting tree into view nodes. `render` attaches
 * the requested extensions, feeds the text and hands the document's children to `Walk`, whose
 * `convert` picks a handler by node type; handlers with content come back to `convert` through
 * `children`, at a greater depth. Results are appended in source order to a vector the caller
 * passes down, so one source node may add one element, several or none. Addresses must pass
 * `link_allowed` before they reach an attribute. The cmark tree is freed when `render` returns, so
 * literal text is copied out of it.
 */
#include "ui/markdown/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace ui::markdown {

using view::el;
using view::Element;
using view::Node;

namespace {

// Deeper nesting than this (a thousand '>' in a row) is shown as its text:
// the walk below is recursive.
constexpr int kMaxDepth = 64;

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
// Freeing the root frees the whole tree, so node pointers held during the walk end with it.
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

// cmark returns null for a node type that carries no literal; that reads as empty here. The copy
// outlives the tree.
std::string literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text ? std::string(text) : std::string();
}

// Extension node types get their numbers when they are registered, so they can't be `case` labels;
// they are told apart by this name instead.
std::string extension_type(cmark_node* node) {
  const char* name = cmark_node_get_type_string(node);
  return name ? name : "";
}

// The inline text of a subtree: an image's alternative text, a refused
// link's or what lies too deep. Walked with cmark's iterator, so no depth
// can exhaust the stack.
void append_plain_text(cmark_node* node, std::string& out) {
  struct IterFree {
    void operator()(cmark_iter* i) const { cmark_iter_free(i); }
  };
  std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(node));
  if (!iter) return;
  for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    // Containers are reported on entry and on exit; taking entries alone counts each node once.
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* cur = cmark_iter_get_node(iter.get());
    switch (cmark_node_get_type(cur)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_HTML_INLINE: out += literal(cur); break;
      case CMARK_NODE_SOFTBREAK:
      // Keeps words on neighbouring lines apart: "a", break, "b" gives "a b".
      case CMARK_NODE_LINEBREAK: out += ' '; break;
      default: break;
    }
  }
}

std::string plain_text_of_children(cmark_node* node) {
  std::string out;
  for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) append_plain_text(c, out);
  return out;
}

class Walk {
 public:
  explicit Walk(const Style& style) : style_(style) {}

  // Appends to `out` without clearing it. This lets a node without an element of its own put its
  // content straight into its parent's list.
  void children(cmark_node* node, std::vector<Node>& out, int depth) {
    for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) convert(c, out, depth);
  }

 private:
  // The content sits one level below `element`. Recursion must go through a raised depth like this
  // one, or the limit in `convert` no longer bounds the stack.
  Element with_children(Element element, cmark_node* node, int depth) {
    std::vector<Node> inner;
    children(node, inner, depth + 1);
    for (auto& c : inner) element.child(std::move(c));
    return element;
  }

  // Text shown in place of a link or image that keeps no address.
  void unlinked(std::string text, std::vector<Node>& out) {
    // With wrapping on, even an empty text leaves a span; with it off, an empty text adds nothing.
    if (style_.wrap_unlinked_text)
      out.emplace_back(el("span").text(std::move(text)));
    else if (!text.empty())
      out.emplace_back(view::Text{std::move(text)});
  }

  void link(cmark_node* node, std::vector<Node>& out, int depth) {
    const char* url = cmark_node_get_url(node);
    // A refused link loses its address but keeps its inner formatting, so a bold label stays
    // `strong`. An empty destination is refused too.
    if (!url || !link_allowed(url)) {
      if (style_.wrap_unlinked_text) {
        out.emplace_back(with_children(el("span"), node, depth));
      } else {
        // No element is added, yet the depth still grows, because the call stack does.
        children(node, out, depth + 1);
      }
      return;
    }
    Element a("a");
    a.attr("href", url);
    if (style_.links_open_outside) {
      a.attr("rel", "noopener noreferrer").attr("target", "_blank");
      if (const char* title = cmark_node_get_title(node); title && *title) a.attr("title", title);
    }
    out.emplace_back(with_children(std::move(a), node, depth));
  }

  void image(cmark_node* node, std::vector<Node>& out) {
    const char* url = cmark_node_get_url(node);
    // `link_allowed` accepts mail addresses, which can't be loaded as a picture, so they are
    // excluded here in any letter case.
    if (style_.load_images && url && link_allowed(url) &&
        !core::ascii_lower(core::trim(url)).starts_with("mailto:")) {
      out.emplace_back(el("img").attr("src", url).attr("alt", plain_text_of_children(node)));
      return;
    }
    unlinked(plain_text_of_children(node), out);
  }

  void item(cmark_node* node, std::vector<Node>& out, int depth) {
    // Tightness belongs to the list, not the item, hence the parent. A nested list is judged by
    // its own setting when its items are converted.
    const bool inline_paragraphs =
        style_.tight_lists_inline && cmark_node_get_list_tight(cmark_node_parent(node));
    if (!inline_paragraphs) {
      out.emplace_back(with_children(el("li"), node, depth));
      return;
    }
    Element li("li");
    for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
      std::vector<Node> inner;
      // The skipped paragraph still counts as a level: for an item at depth 3 its text is at 5,
      // just as when the `p` is kept. Other blocks, such as a nested list, convert normally at 4.
      if (cmark_node_get_type(c) == CMARK_NODE_PARAGRAPH)
        children(c, inner, depth + 2);
      else
        convert(c, inner, depth + 1);
      for (auto& n : inner) li.child(std::move(n));
    }
    out.emplace_back(std::move(li));
  }

  void code_block(cmark_node* node, std::vector<Node>& out) {
    Element pre("pre");
    if (!style_.code_block_class.empty()) pre.cls(style_.code_block_class);
    out.emplace_back(std::move(pre.child(el("code").text(literal(node)))));
  }

  void html_block(cmark_node* node, std::vector<Node>& out) {
    if (style_.raw_html == RawHtml::Drop) {
      // The empty span keeps a place among the siblings for the dropped block.
      out.emplace_back(el("span"));
      return;
    }
    std::string text = literal(node);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    out.emplace_back(el("p").cls("md-raw").text(std::move(text)));
  }

  // Nodes of the enabled extensions; anything else shows as its content.
  void extension(cmark_node* node, std::vector<Node>& out, int depth) {
    const std::string type = extension_type(node);
    if (type == "strikethrough") {
      out.emplace_back(with_children(el(style_.strikethrough_tag), node, depth));
    } else if (type == "table") {
      out.emplace_back(with_children(el("table"), node, depth));
    } else if (type == "table_header") {
      // cmark's header node is itself the row, so one node yields two elements, `thead` and `tr`;
      // the extra level accounts for the second.
      out.emplace_back(el("thead").child(with_children(el("tr"), node, depth + 1)));
    } else if (type == "table_row") {
      out.emplace_back(with_children(el("tr"), node, depth));
    } else if (type == "table_cell") {
      // Header and body cells share one type name; the parent row tells them apart.
      const bool head = extension_type(cmark_node_parent(node)) == "table_header";
      out.emplace_back(with_children(el(head ? "th" : "td"), node, depth));
    } else if (style_.wrap_unlinked_text) {
      out.emplace_back(with_children(el("span"), node, depth));
    } else {
      children(node, out, depth + 1);
    }
  }

  void convert(cmark_node* node, std::vector<Node>& out, int depth) {
    // Checked before any handler runs, so each recursive path meets it. Top-level blocks have
    // depth 0: of 70 nested quotes the first 65 (depths 0 to 64) become elements, and the rest
    // collapses into one text node.
    if (depth > kMaxDepth) {
      std::string text;
      append_plain_text(node, text);
      if (!text.empty()) out.emplace_back(view::Text{std::move(text)});
      return;
    }
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT: out.emplace_back(view::Text{literal(node)}); return;
      case CMARK_NODE_CODE: {
        Element code("code");
        if (!style_.inline_code_class.empty()) code.cls(style_.inline_code_class);
        out.emplace_back(std::move(code.text(literal(node))));
        return;
      }
      case CMARK_NODE_SOFTBREAK: out.emplace_back(view::Text{style_.soft_break_as_newline ? "\n" : " "}); return;
      case CMARK_NODE_LINEBREAK: out.emplace_back(el("br")); return;
      case CMARK_NODE_THEMATIC_BREAK: out.emplace_back(el("hr")); return;
      case CMARK_NODE_HTML_INLINE:
        if (style_.raw_html == RawHtml::Text) out.emplace_back(view::Text{literal(node)});
        return;
      case CMARK_NODE_FOOTNOTE_REFERENCE: return;
      case CMARK_NODE_HTML_BLOCK: html_block(node, out); return;
      case CMARK_NODE_CODE_BLOCK: code_block(node, out); return;
      case CMARK_NODE_PARAGRAPH: out.emplace_back(with_children(el("p"), node, depth)); return;
      case CMARK_NODE_HEADING: {
        // Keeps the tag within h1 to h6 whatever level is reported.
        const int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
        out.emplace_back(with_children(el("h" + std::to_string(level)), node, depth));
        return;
      }
      case CMARK_NODE_BLOCK_QUOTE: out.emplace_back(with_children(el("blockquote"), node, depth)); return;
      case CMARK_NODE_LIST:
        out.emplace_back(
            with_children(el(cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? "ol" : "ul"), node, depth));
        return;
      case CMARK_NODE_ITEM: item(node, out, depth); return;
      case CMARK_NODE_EMPH: out.emplace_back(with_children(el("em"), node, depth)); return;
      case CMARK_NODE_STRONG: out.emplace_back(with_children(el("strong"), node, depth)); return;
      case CMARK_NODE_LINK: link(node, out, depth); return;
      case CMARK_NODE_IMAGE: image(node, out); return;
      // Extension nodes arrive here, as does any core type without a case above.
      default: extension(node, out, depth); return;
    }
  }

  // Borrowed, so the style must outlive the walk; `render` uses its `Walk` within a single
  // expression.
  const Style& style_;
};

}  // namespace

bool link_allowed(std::string_view destination) {
  // Trimming and lower-casing serve the comparison alone; callers write the address as they got
  // it. "MailTo:a" passes as "mailto:a", while "http:/x" fails for want of the second slash.
  const std::string lowered = core::ascii_lower(core::trim(destination));
  return lowered.starts_with("http://") || lowered.starts_with("https://") || lowered.starts_with("mailto:");
}

std::vector<Node> render(std::string_view markdown, const Style& style) {
  std::vector<Node> out;
  if (markdown.empty()) return out;
  static std::once_flag registered;
  // Registration changes process-wide state and must precede the lookup by name below; concurrent
  // first calls wait until it is done.
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  if (!parser) return out;
  // Extensions must be attached before the text is fed, since they take part in parsing. A name
  // cmark doesn't know is skipped.
  for (const auto& name : style.extensions)
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name.c_str()))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  // The length is passed along, so the view need not end in a null character.
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  // The finished tree belongs to the caller, separately from the parser, and so has its own owner.
  std::unique_ptr<cmark_node, NodeFree> document(cmark_parser_finish(parser.get()));
  if (document) Walk(style).children(document.get(), out, 0);
  return out;
}

}  // namespace ui::markdown
