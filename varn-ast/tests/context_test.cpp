// The tree harvester, the file context lists and Rust test regions.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "varn_ast/facts.hpp"
#include "varn_ast/stages.hpp"

namespace varn_ast {
namespace {

using Strings = std::vector<std::string>;

FileContext context_of(const std::string& extension, const std::string& source) {
  auto parsed = testing::parse(extension, source);
  return build_file_context(parsed.root(), parsed.source, extension);
}

TEST(FileContext, RustImportsAttributesAndExposedSignatures) {
  auto context = context_of("rs",
                            "use std::fs;\n"
                            "pub use a::b::{C, D};\n"
                            "use x::Y as Z;\n"
                            "#[derive(Debug, Clone)]\n"
                            "#[cfg(test)]\n"
                            "#[test]\n"
                            "pub fn f(v: Vec<String>) -> u32 { 0 }\n"
                            "pub(crate) fn g(x: Inner) -> Hidden { }\n"
                            "pub mod m { fn h(k: Key) {} }\n");
  EXPECT_EQ(context.imports, (Strings{"a::b::{C, D}", "std::fs", "x::Y as Z"}));
  EXPECT_EQ(context.reexports, (Strings{"a::b::{C, D}"}));
  EXPECT_EQ(context.annotations, (Strings{"Clone", "Debug", "cfg", "test"}));
  EXPECT_EQ(context.parameter_types, (Strings{"Key", "String", "Vec", "Vec<String>"}));
  EXPECT_EQ(context.return_types, (Strings{"u32"}));
  EXPECT_EQ(context.import_aliases, (std::vector<ImportAlias>{{"Z", "x::Y"}}));
}

TEST(FileContext, CStaticTextDecidesExposure) {
  auto with_static = context_of("c",
                                "#include <vector>\n#include \"a/b.h\"\n"
                                "static int hidden(Secret s) { return 0; }\n"
                                "int shown(Open o) { return 1; }\n");
  EXPECT_EQ(with_static.imports, (Strings{"a/b.h", "vector"}));
  EXPECT_EQ(with_static.parameter_types, (Strings{"Open", "Open o"}));
  EXPECT_EQ(with_static.return_types, (Strings{"int"}));
  auto without = context_of("c", "int shown(Open o) { return 1; }\nint other(Two t) { return 2; }\n");
  EXPECT_EQ(without.parameter_types, (Strings{"Open", "Open o", "Two", "Two t"}));
}

TEST(FileContext, GoTagsKeysAndImports) {
  auto context = context_of("go",
                            "package p\nimport (\n\t\"net/http\"\n\tj \"encoding/json\"\n\t_ \"embed\"\n)\n"
                            "type T struct {\n\tA string `json:\"a\" db:\"b\"`\n\tB int\n}\n"
                            "func Serve(w http.ResponseWriter, r *http.Request) error { return nil }\n"
                            "func hidden(x Secret) {}\n");
  EXPECT_EQ(context.imports, (Strings{"embed", "encoding/json", "net/http"}));
  EXPECT_EQ(context.annotations, (Strings{"`json:\"a\" db:\"b\"`", "db", "json"}));
  EXPECT_EQ(context.import_aliases, (std::vector<ImportAlias>{{"j", "encoding/json"}}));
  EXPECT_EQ(context.parameter_types, (Strings{"*http.Request", "Request", "ResponseWriter", "http.Request",
                                              "http.ResponseWriter", "r *http.Request", "w http.ResponseWriter"}));
  EXPECT_EQ(context.return_types, (Strings{"error"}));
}

TEST(FileContext, PythonImportsDecoratorsAndSignatures) {
  auto context = context_of("py",
                            "import os, numpy as np\n"
                            "from .models import User\n"
                            "@app.route('/x')\n"
                            "def view(req: Request, n: int = 3) -> Response:\n"
                            "    pass\n"
                            "def _private(s: Secret):\n"
                            "    pass\n");
  EXPECT_EQ(context.imports, (Strings{".models", "numpy as np", "os"}));
  EXPECT_EQ(context.annotations, (Strings{"app.route"}));
  EXPECT_EQ(context.parameter_types, (Strings{"Request", "int = 3"}));
  EXPECT_EQ(context.return_types, (Strings{"Response"}));
  EXPECT_EQ(context.import_aliases, (std::vector<ImportAlias>{{"np", "numpy"}}));
}

TEST(FileContext, TypeScriptImportsReexportsAndExportedSignatures) {
  auto context = context_of("ts",
                            "import { a as b } from 'mod-a';\n"
                            "import x from \"mod-b\";\n"
                            "export * from './c';\n"
                            "export function f(p: Req): Res { return g(); }\n"
                            "function h(q: Hidden): void {}\n");
  EXPECT_EQ(context.imports, (Strings{"mod-a", "mod-b"}));
  EXPECT_EQ(context.reexports, (Strings{"./c"}));
  EXPECT_EQ(context.import_aliases, (std::vector<ImportAlias>{{"b", "a"}}));
  EXPECT_EQ(context.parameter_types, (Strings{": Req", "Req"}));
  EXPECT_EQ(context.return_types, (Strings{": Res", "Res"}));
}

TEST(FileContext, SwiftImports) {
  auto context = context_of("swift", "import Foundation\n@testable import Kit\nimport struct Mod.Thing\n");
  EXPECT_EQ(context.imports, (Strings{"Foundation", "struct"}));
}

TEST(FileContext, NotableLiteralsAndCommentKeywords) {
  auto context = context_of("py",
                            "a = 'short'\nb = 'ten bytes!'\nc = 'eleven byte'\nd = 'select * from users'\n"
                            "e = \"http://x\"\nf = ''\n"
                            "# parsing parsed Widget widget gadget gadget gadget the an of\n"
                            "# alpha beta gamma delta\n");
  EXPECT_EQ(context.notable_literals, (Strings{"eleven byte", "http://x", "select * from users"}));
  EXPECT_EQ(context.comment_keywords, (Strings{"gadget", "widget", "alpha", "beta", "delta"}));
  EXPECT_EQ(context.token_count, 39u);
}

TEST(FileContext, StringLiteralsCountOnce) {
  ContextHarvest harvest;
  auto parsed = testing::parse("py", "x = 'abc'\ny = \"abc\"\n");
  harvest_tree_context(parsed.root(), parsed.source, harvest, "py", false);
  EXPECT_EQ(harvest.string_literals, (std::set<std::string>{"abc"}));
}

TEST(RustTestRegions, AttributesCommentsAndNesting) {
  auto parsed = testing::parse("rs",
                               "/// doc\n"                       // 1
                               "#[cfg(test)]\n"                  // 2
                               "mod tests {\n"                   // 3
                               "    #[test]\n"                   // 4
                               "    fn t() {}\n"                 // 5
                               "}\n"                             // 6
                               "mod normal {\n"                  // 7
                               "    #[test]\n"                   // 8
                               "    // between\n"                // 9
                               "    fn inner() {}\n"             // 10
                               "    #[tokio::test]\n"            // 11
                               "    fn scoped() {}\n"            // 12
                               "    #[cfg(feature = \"test\")]\n"  // 13
                               "    fn feature() {}\n"           // 14
                               "    #[cfg(not(test))]\n"         // 15
                               "    fn not_test() {}\n"          // 16
                               "}\n");
  std::vector<TestRegion> regions;
  rust_test_regions(parsed.root(), parsed.source, regions);
  EXPECT_EQ(regions, (std::vector<TestRegion>{{1, 6}, {8, 10}, {15, 16}}));
}

TEST(ImportPrefixes, WholeSegmentsOnly) {
  EXPECT_TRUE(any_import_matches_prefix({"net/http"}, {"net/http"}));
  EXPECT_TRUE(any_import_matches_prefix({"flask/views"}, {"flask"}));
  EXPECT_FALSE(any_import_matches_prefix({"flaskx"}, {"flask"}));
}

TEST(StateTags, MutableBeatsConst) {
  StaticDef mutable_static, const_static;
  mutable_static.mutable_ = true;
  const_static.const_only = true;
  EXPECT_EQ(state_ownership_tags({const_static, mutable_static}), (Strings{"owns-state"}));
  EXPECT_EQ(state_ownership_tags({const_static}), (Strings{"owns-const-state"}));
  EXPECT_TRUE(state_ownership_tags({StaticDef{}}).empty());
}

}  // namespace
}  // namespace varn_ast
