// The link rule every Markdown view shares, and the walk's guard against
// deep nesting, in both of the styles the views use.
#include <gtest/gtest.h>

#include "ui/markdown/markdown.hpp"

namespace ui::markdown {
namespace {

std::string html_of(std::string_view markdown, const Style& style) {
  std::string out;
  for (const auto& node : render(markdown, style)) out += view::render_html(node);
  return out;
}

Style rich() {
  Style s;
  s.extensions = {"table", "strikethrough", "autolink"};
  s.raw_html = RawHtml::Text;
  s.load_images = true;
  s.tight_lists_inline = true;
  return s;
}

TEST(MarkdownLinks, OnlyWebAndMailAddressesStayLinks) {
  for (const char* url : {"https://x", "HTTPS://X", " http://x", "mailto:a@example.org", "MailTo:a"})
    EXPECT_TRUE(link_allowed(url)) << url;
  for (const char* url : {"javascript:x", "JAVASCRIPT:x", "vbscript:x", "data:text/html,hi", "file:///etc/passwd",
                          "kavel://app/index.html", "/abs", "../up", "x", "ftp://x", "", "http:/x"})
    EXPECT_FALSE(link_allowed(url)) << url;
}

TEST(MarkdownLinks, RefusedLinksAndImagesKeepNoAddressInEitherStyle) {
  for (const Style& style : {Style{}, rich()}) {
    for (const char* markdown : {"[x](javascript:alert(1))", "[x](  JavaScript:alert(1))", "![x](file:///etc/passwd)",
                                 "![x](mailto:a@example.org)", "<javascript:alert(1)>"}) {
      const std::string html = html_of(markdown, style);
      EXPECT_EQ(html.find("href="), std::string::npos) << markdown << " -> " << html;
      EXPECT_EQ(html.find("src="), std::string::npos) << markdown << " -> " << html;
    }
  }
  // The HTML writer itself drops an image address that is not the window's
  // own or inline data, so even an allowed one loads nothing.
  EXPECT_EQ(html_of("![pic](https://example.org/p.png)", rich()), "<p><img alt=\"pic\"></p>");
  EXPECT_EQ(html_of("![pic](https://example.org/p.png)", Style{}), "<p>pic</p>");
}

TEST(MarkdownNesting, DeepNestingEndsAsTextWithoutExhaustingTheStack) {
  const std::string quotes = std::string(100000, '>') + " bottom";
  std::string lists;
  for (int i = 0; i < 20000; ++i) lists += std::string(static_cast<std::size_t>(i % 200) * 2, ' ') + "- item\n";
  for (const Style& style : {Style{}, rich()}) {
    EXPECT_NE(html_of(quotes, style).find("bottom"), std::string::npos);
    EXPECT_NE(html_of(lists, style).find("item"), std::string::npos);
  }
}

}  // namespace
}  // namespace ui::markdown
