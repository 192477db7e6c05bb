// Markdown of issue texts becomes elements and text nodes only: the shapes
// each construct takes, and what is never carried over (raw HTML, images,
// links other than web and mail addresses).
#include <gtest/gtest.h>

#include "ui/issues/markdown.hpp"

namespace ui::issues {
namespace {

// Joins the HTML of the top-level nodes, so a text of several blocks compares as one string; a
// text without nodes gives "".
std::string html_of(std::string_view markdown) {
  std::string out;
  for (const auto& node : render_markdown_nodes(markdown)) out += view::render_html(node);
  return out;
}

// Pairs of markdown and expected HTML. Strikethrough is the one extension switched on, so tables
// and task boxes stay plain text. A lone newline becomes a space; two trailing spaces or a
// backslash make a break. Inline tags vanish but leave their text, an HTML block leaves an empty
// span, an image leaves its alt text, and a list starting at 3 loses that number.
TEST(Markdown, EachConstructTakesItsElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"**a** *b*", "<p><strong>a</strong> <em>b</em></p>"},
      {"one\ntwo", "<p>one two</p>"},
      {"one  \ntwo", "<p>one<br>two</p>"},
      {"one\\\ntwo", "<p>one<br>two</p>"},
      {"# Top", "<h1>Top</h1>"},
      {"###### Six", "<h6>Six</h6>"},
      {"3. a\n4. b", "<ol><li><p>a</p></li><li><p>b</p></li></ol>"},
      {"- a", "<ul><li><p>a</p></li></ul>"},
      {"> quoted", "<blockquote><p>quoted</p></blockquote>"},
      {"~~gone~~", "<p><s>gone</s></p>"},
      {"use `x<y`", "<p>use <code class=\"md-inline-code\">x&lt;y</code></p>"},
      {"```cpp\nint a;\n```", "<pre class=\"md-code-block\"><code>int a;\n</code></pre>"},
      {"a\n\n---\n\nb", "<p>a</p><hr><p>b</p>"},
      {"| a | b |\n|---|---|\n| 1 | 2 |", "<p>| a | b | |---|---| | 1 | 2 |</p>"},
      {"- [ ] task", "<ul><li><p>[ ] task</p></li></ul>"},
      {"say <b>bold</b> now", "<p>say bold now</p>"},
      {"<div onclick=\"x()\">raw</div>", "<span></span>"},
      {"<script>alert(1)</script>", "<span></span>"},
      {"![alt text](https://tracker.example/p.png)", "<p><span>alt text</span></p>"},
      {"[site](https://example.org \"t\")", "<p><a href=\"https://example.org\">site</a></p>"},
      {"[mail](mailto:a@example.org)", "<p><a href=\"mailto:a@example.org\">mail</a></p>"},
      {"[x](http://example.org/?a=1&b=\"2\")", "<p><a href=\"http://example.org/?a=1&amp;b=&quot;2&quot;\">x</a></p>"},
  };
  for (auto [markdown, want] : cases) EXPECT_EQ(html_of(markdown), want) << markdown;
}

// Looks for both the attribute and the tag, so neither an anchor without an address nor an address
// on another element passes. The capitals check that a scheme is recognised in either case.
TEST(Markdown, LinksOtherThanWebAndMailShowTheirTextAlone) {
  const char* refused[] = {"[x](javascript:alert(1))", "[x](JAVASCRIPT:alert(1))", "[x](data:text/html,hi)",
                           "[x](file:///etc/passwd)",  "[x](kavel://app/index.html)", "[x](/relative)",
                           "[x](vbscript:y)",          "<javascript:alert(1)>"};
  for (const char* markdown : refused) {
    const std::string html = html_of(markdown);
    EXPECT_EQ(html.find("href"), std::string::npos) << markdown << " -> " << html;
    EXPECT_EQ(html.find("<a"), std::string::npos) << markdown << " -> " << html;
  }
  // The counterpart: a web address in angle brackets does become a link, so dropping all links
  // would fail here.
  EXPECT_EQ(html_of("<https://example.org>"), "<p><a href=\"https://example.org\">https://example.org</a></p>");
}

// 5000 quote marks in a row. What matters is that rendering returns and the text at the bottom
// survives; how many quotes come out is left open.
TEST(Markdown, DeepNestingStaysText) {
  const std::string deep = std::string(5000, '>') + " bottom";
  const std::string html = html_of(deep);
  EXPECT_NE(html.find("bottom"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace ui::issues
