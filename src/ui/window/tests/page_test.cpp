/*
 * Checks the embedded page files through page_file, then the script rule of the policy and the
 * verdict for sample addresses. It needs no window or display.
 */
#include <gtest/gtest.h>

#include "ui/window/desktop.hpp"

namespace ui::window {
namespace {

TEST(PageFiles, ThePageItsScriptsStylesAndFontsAreEmbedded) {
  for (const char* name : {"index.html", "app.js", "style.css", "issues.css", "screens.css", "plans.css", "home.css", "fonts.css", "morphdom.js",
                           "fonts/space-grotesk-700.woff2", "fonts/jetbrains-mono-400.woff2",
                           "fonts/playfair-display-600-italic.woff2"}) {
    auto file = page_file(name);
    ASSERT_TRUE(file) << name;
    EXPECT_GT(file->bytes.size(), 100u) << name;
  }
  EXPECT_EQ(page_file("index.html")->content_type, "text/html");
  EXPECT_EQ(page_file("fonts/jetbrains-mono-400.woff2")->content_type, "font/woff2");
  // Lookup compares whole names with the table and opens nothing on disk, so a path that climbs
  // out is merely an unknown name.
  EXPECT_FALSE(page_file("../etc/passwd"));
  EXPECT_FALSE(page_file(""));
  // Every font the page names is one the program carries.
  std::string fonts(page_file("fonts.css")->bytes);
  // Skips the four characters of "url(" and stops before the bracket: in "url(a.woff2)" the
  // bracket is at 11, so 11 - 0 - 4 = 7 characters give a.woff2. A quoted name would keep its
  // quotes and not be found.
  for (auto at = fonts.find("url("); at != std::string::npos; at = fonts.find("url(", at + 1)) {
    auto end = fonts.find(')', at);
    EXPECT_TRUE(page_file(fonts.substr(at + 4, end - at - 4))) << fonts.substr(at, end - at);
  }
}

TEST(PageFiles, NoInlineScriptAndNoWayOutOfTheAppScheme) {
  std::string policy(content_security_policy());
  auto at = policy.find("script-src ");
  ASSERT_NE(at, std::string::npos);
  // Compares the whole directive up to its semicolon, so an added source such as 'unsafe-inline'
  // fails here.
  EXPECT_EQ(policy.substr(at, policy.find(';', at) - at), "script-src 'self'");
  std::string page(page_file("index.html")->bytes);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  struct Case {
    const char* uri;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"kavel://app/index.html", NavigationVerdict::Load},
      {"https://example.org/", NavigationVerdict::OpenExternally},
      {"http://example.org/", NavigationVerdict::OpenExternally},
      {"file:///etc/passwd", NavigationVerdict::Refuse},
      {"javascript:alert(1)", NavigationVerdict::Refuse},
      {"kavel://other/x", NavigationVerdict::Refuse},
      {"data:text/html,<script>x</script>", NavigationVerdict::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_navigation(c.uri), c.verdict) << c.uri;
}

}  // namespace
}  // namespace ui::window
