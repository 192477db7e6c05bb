// Header type visibility depends on the enclosing namespaces. Whether a
// file holds any namespace at all is remembered per parsed file, so files
// with and without namespaces are run one after another on one thread.
#include <gtest/gtest.h>

#include "varn_ast/facts.hpp"

namespace varn_ast {
namespace {

using Strings = std::vector<std::string>;

Strings visibilities(const char* path, const char* source) {
  Strings out;
  for (const auto& t : file_type_defs(path, source))
    out.push_back(t.name + (t.visibility == DefinitionVisibility::Public ? " pub" : " int"));
  return out;
}

TEST(TypeNamespaces, HeaderVisibilityAcrossFilesInTurn) {
  struct Case {
    const char* path;
    const char* source;
    Strings expected;
  };
  const Case cases[] = {
      {"b.hpp", "struct C { int x; };\ntypedef int D;\n", {"C pub", "D pub"}},
      {"a.hpp", "namespace detail { struct A { int x; }; }\nstruct B { int y; };\n", {"A int", "B pub"}},
      {"c.hpp", "struct E { int x; };\nnamespace internal {}\n", {"E pub"}},
      {"d.hpp", "namespace outer { namespace impl { enum F { G }; } using H = int; }\n", {"F int", "H pub"}},
      {"e.h", "struct I { int x; };\ntypedef struct I J;\n", {"I pub", "J pub"}},
      {"f.hpp", "namespace a::detail { class K {}; }\n", {"K int"}},
      {"g.c", "struct L { int x; };\n", {"L int"}},
      {"h.hpp", "struct M { int x; };\n", {"M pub"}},
  };
  // Twice over, so that every file follows both kinds of file.
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) EXPECT_EQ(visibilities(c.path, c.source), c.expected) << c.path << "\n" << c.source;
}

}  // namespace
}  // namespace varn_ast
