/*
 * Checks the HTML writer by comparing its output, mostly as whole strings, for refused names,
 * refused URLs and text full of markup. Trees are built with el and its chained calls, then passed
 * to render_html or the searches.
 */
#include "ui/view/element.hpp"

#include <gtest/gtest.h>

namespace ui::view {
namespace {

TEST(HtmlWriter, HostileTextAndAttributeValuesCannotEscapeTheirSlot) {
  struct Case {
    std::string value;
    std::string text_html;
  };
  // One expected string serves both slots, because text and attribute values go through the same
  // escaping. The case with a double quote would otherwise close title and start a new attribute;
  // ü shows that non-ASCII bytes stay as they are.
  const Case cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
      {"' autofocus '", "&#39; autofocus &#39;"},
      {"a & b", "a &amp; b"},
      {"ü</div><img src=x>", "ü&lt;/div&gt;&lt;img src=x&gt;"},
  };
  for (const auto& c : cases) {
    auto html = render_html(el("p").attr("title", c.value).text(c.value));
    EXPECT_EQ(html, "<p title=\"" + c.text_html + "\">" + c.text_html + "</p>") << c.value;
  }
}

TEST(HtmlWriter, UnsafeNamesSchemesAndInlineHandlersAreNotWritten) {
  auto tree = el("div")
                  .attr("onclick", "steal()")
                  .attr("x\" y", "1")
                  .attr("data-ok", "1")
                  .child(el("a").attr("href", "javascript:alert(1)").text("bad"))
                  .child(el("a").attr("href", "https://example.org/?a=1&b=2").text("good"))
                  .child(el("script").text("alert(1)"))
                  .child(el("img\" onerror=\"x"));
  // Refusal removes as little as it can: onclick and the name with a quote vanish, the first link
  // loses its href but keeps its text, and the last two tags become span. The final one has an end
  // tag because void elements are judged by the written tag.
  EXPECT_EQ(render_html(tree),
            "<div data-ok=\"1\"><a>bad</a><a href=\"https://example.org/?a=1&amp;b=2\">good</a>"
            "<span>alert(1)</span><span></span></div>");
}

TEST(HtmlWriter, PicturesLoadOnlyFromOurSchemeOrData) {
  const std::pair<const char*, bool> cases[] = {
      {"data:image/png;base64,AA", true},   {"kavel://app/a.png", true},        {"https://tracker.example/p.png", false},
      {"http://x/p.png", false},            {"file:///home/u/.ssh/id_rsa", false}, {"data:text/html,<b>", false},
      {"javascript:alert(1)", false},       {"//cdn.example/p.png", false}};
  // Only the presence of src is checked, since a refused URL drops the attribute and leaves the
  // img. The scheme-relative //cdn.example case is refused because it matches no allowed prefix.
  for (auto [src, kept] : cases) {
    auto html = render_html(el("img").attr("src", src));
    EXPECT_EQ(html.find("src=") != std::string::npos, kept) << src;
  }
  // A link to the web stays a link.
  EXPECT_EQ(render_html(el("a").attr("href", "https://example.org")), "<a href=\"https://example.org\"></a>");
}

TEST(HtmlWriter, VoidElementsClassMergingAndSearches) {
  auto tree = el("div").cls("row").cls("active").child(el("input").attr("value", "x")).child(
      el("span").cls("row-title").text("Hello ").child(el("b").text("world")));
  EXPECT_EQ(render_html(tree),
            "<div class=\"row active\"><input value=\"x\"><span class=\"row-title\">Hello <b>world</b></span></div>");
  // One hit proves whole-word matching: "row-title" on the span must not count as "row", nor may
  // "ro" match below.
  ASSERT_EQ(find_by_class(tree, "row").size(), 1u);
  ASSERT_EQ(find_by_class(tree, "row-title").size(), 1u);
  // The text of the nested b is joined on with the space before it kept.
  EXPECT_EQ(text_content(*find_by_class(tree, "row-title")[0]), "Hello world");
  EXPECT_TRUE(find_by_class(tree, "ro").empty());
}

}  // namespace
}  // namespace ui::view
