// Path classification, language names, Python and HTML imports and authored
// file descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lorvex_index/classify.hpp"
#include "lorvex_index/describe.hpp"
#include "lorvex_index/imports.hpp"

namespace lorvex {
namespace {

TEST(ClassifyTest, PathClasses) {
  struct Case {
    const char* path;
    PathClass expected;
  };
  // The table fixes which rule wins when several could apply. An assets folder counts only at the
  // top of the path: assets/app.js is an asset, src/assets/app.js is source. Vendor folders count
  // at any depth, as web/node_modules/x/index.js shows. Document names such as CHANGES do not
  // override a source extension, and a backslash separates folders just as a slash does.
  const std::vector<Case> cases = {
      {"README.md", PathClass::Docs},
      {"docs/guide.rst", PathClass::Docs},
      {"LICENSE", PathClass::Docs},
      {"notes.txt", PathClass::Docs},
      {"CHANGES", PathClass::Docs},
      {"HISTORY.rst", PathClass::Docs},
      // A source file named like a document is source.
      {"src/model/src/architecture_export/history.cpp", PathClass::Source},
      {"pkg/changes.py", PathClass::Source},
      {"notice.go", PathClass::Source},
      {"go.sum", PathClass::Lockfile},
      {"web/yarn.lock", PathClass::Lockfile},
      {"package-lock.json", PathClass::Lockfile},
      {"scripts/release.py", PathClass::Script},
      {"tools\\gen.go", PathClass::Script},
      {"build.rs", PathClass::Script},
      {"install.sh", PathClass::Script},
      {"Cargo.toml", PathClass::Script},
      {"package.json", PathClass::Script},
      {"vendor/github.com/x/y.go", PathClass::Vendor},
      {"third_party/lib/a.c", PathClass::Vendor},
      {"web/node_modules/x/index.js", PathClass::Vendor},
      {"tests/it.rs", PathClass::Test},
      {"src/foo_test.go", PathClass::Test},
      {"pkg/test_util.py", PathClass::Test},
      {"web/app.spec.ts", PathClass::Test},
      {"testdata/input.go", PathClass::Test},
      {"benches/speed.rs", PathClass::BenchOrExample},
      {"examples/hello.rs", PathClass::BenchOrExample},
      {"demo/main.go", PathClass::BenchOrExample},
      {"dist/bundle.js", PathClass::Generated},
      {"target/debug/x.rs", PathClass::Generated},
      {"api/v1/api.pb.go", PathClass::Generated},
      {"web/types.generated.ts", PathClass::Generated},
      {"assets/logo.png", PathClass::Asset},
      {"assets/app.js", PathClass::Asset},
      {"src/assets/app.js", PathClass::Source},
      {"src/main.rs", PathClass::Source},
      {"lib/util.py", PathClass::Source},
      {"main.go", PathClass::Source},
  };
  // Comparing names rather than enum values makes a failure print readable text.
  for (const auto& c : cases)
    EXPECT_EQ(path_class_name(classify_file_kind(c.path)), path_class_name(c.expected)) << c.path;
}

TEST(ClassifyTest, FileKinds) {
  struct Case {
    const char* path;
    FileKind expected;
  };
  // File kinds do not map one to one onto path classes. Documents, manifests and lockfiles are all
  // Unknown here, and fixture data has a kind of its own: testdata is Fixture, although the path
  // class of such a folder is Test. A fixtures folder also wins over the tests folder around it.
  const std::vector<Case> cases = {
      {"src/main.rs", FileKind::Production},
      {"tests/it.rs", FileKind::Test},
      {"tests/fixtures/a.json", FileKind::Fixture},
      {"pkg/testdata/x.go", FileKind::Fixture},
      {"dist/x.js", FileKind::Generated},
      {"vendor/x.go", FileKind::Vendor},
      {"benches/b.rs", FileKind::Benchmark},
      {"scripts/run.py", FileKind::Script},
      {"README.md", FileKind::Unknown},
      {"Cargo.toml", FileKind::Unknown},
      {"Cargo.lock", FileKind::Unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::json_enum_text(path_file_kind(c.path)), core::json_enum_text(c.expected)) << c.path;
  // Each example folder name is tried at the top of the path and again below another folder with
  // backslashes. The second path has a tests folder beneath the example folder, so it also shows
  // that Example wins over Test.
  for (const char* dir : {"demo", "demos", "sample", "samples", "example", "examples", "_example", "_examples",
                          "tutorial", "tutorials"}) {
    EXPECT_EQ(path_file_kind(std::string(dir) + "/x.go"), FileKind::Example) << dir;
    EXPECT_EQ(path_file_kind(std::string("a\\") + dir + "\\tests\\x.go"), FileKind::Example) << dir;
  }
}

// Folder names match without case, a long file name or a deep path is
// classified like any other, and empty names between slashes are skipped.
TEST(ClassifyTest, CaseDepthAndLengthOfPaths) {
  std::string deep;
  // Builds d0/d1/ and so on up to d29/, thirty folders whose names match no rule. The class of a
  // path below them must therefore come from its last folder or file name alone.
  for (int i = 0; i < 30; ++i) deep += "d" + std::to_string(i) + "/";
  struct Case {
    std::string path;
    PathClass kind;
    FileKind file_kind;
    bool excluded;
  };
  // Each row holds the expected answers of three functions for one path, so they are checked
  // against each other on odd input. Tests\Fixtures\x.rs, for instance, has class Test, kind
  // Fixture and stays in the graph. Paths without a file name, including the empty one, fall
  // through to Source and Production. The run of 80 letters before .Test.TS checks that the suffix
  // is still found at the end of a long name, whatever its case.
  const std::vector<Case> cases = {
      {"SRC/Vendor/x.go", PathClass::Vendor, FileKind::Vendor, false},
      {"a/Node_Modules/b.ts", PathClass::Vendor, FileKind::Vendor, false},
      {"Tests\\Fixtures\\x.rs", PathClass::Test, FileKind::Fixture, false},
      {"lib//Assets/logo.ts", PathClass::Source, FileKind::Production, false},
      {"Src/ASSETS/icon.ts", PathClass::Source, FileKind::Production, false},
      {"Scripts/x.py", PathClass::Script, FileKind::Script, true},
      {"a/" + std::string(80, 'N') + ".Test.TS", PathClass::Test, FileKind::Test, false},
      {"src/" + std::string(70, 'q') + ".md", PathClass::Docs, FileKind::Unknown, true},
      {deep + "x.rs", PathClass::Source, FileKind::Production, false},
      {deep + "tests/x.rs", PathClass::Test, FileKind::Test, false},
      {deep + "Examples/x.rs", PathClass::BenchOrExample, FileKind::Example, true},
      {"", PathClass::Source, FileKind::Production, false},
      {"/", PathClass::Source, FileKind::Production, false},
      {"a/b/", PathClass::Source, FileKind::Production, false},
      {"docs//README", PathClass::Docs, FileKind::Unknown, true},
      {"BUILD/out.c", PathClass::Generated, FileKind::Generated, true},
      {"Benchmarks/b.rs", PathClass::BenchOrExample, FileKind::Benchmark, true},
      {"tsconfig.app.json", PathClass::Script, FileKind::Unknown, true},
      {"web\\jsconfig.json", PathClass::Script, FileKind::Unknown, true},
      {"Cargo.LOCK", PathClass::Lockfile, FileKind::Unknown, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_class_name(classify_file_kind(c.path)), path_class_name(c.kind)) << c.path;
    EXPECT_EQ(core::json_enum_text(path_file_kind(c.path)), core::json_enum_text(c.file_kind)) << c.path;
    EXPECT_EQ(excluded_from_dependency_graph(c.path), c.excluded) << c.path;
  }
}

TEST(ClassifyTest, DependencyGraphNodes) {
  struct Case {
    const char* path;
    bool excluded;
  };
  // Source, test and vendored files stay in the graph. Documents, lockfiles, manifests, examples,
  // benchmarks, generated files and assets are left out. The configuration rule goes by names such
  // as tsconfig.json and tsconfig.base.json, so src/config.rs stays in.
  const std::vector<Case> cases = {
      {"src/main.rs", false},  {"tests/it.rs", false},   {"vendor/x.go", false},        {"README.md", true},
      {"go.sum", true},        {"Cargo.toml", true},     {"examples/a.rs", true},       {"benches/b.rs", true},
      {"dist/x.js", true},     {"assets/a.png", true},   {"web\\jsconfig.json", true},  {"tsconfig.base.json", true},
      {"tsconfig.json", true}, {"src/config.rs", false},
  };
  for (const auto& c : cases) EXPECT_EQ(excluded_from_dependency_graph(c.path), c.excluded) << c.path;
}

TEST(ClassifyTest, LanguageNames) {
  struct Case {
    const char* path;
    std::optional<std::string> expected;
  };
  // Extensions are matched with case here: a.RS has no language, while the path classes above
  // accept .Test.TS. C files and headers count as c++. In dir.d/file the dot belongs to the
  // folder, so the file has no extension.
  const std::vector<Case> cases = {
      {"a.c", "c++"},        {"a.h", "c++"},         {"a.cc", "c++"},       {"a.hh", "c++"},
      {"a.cpp", "c++"},      {"a.cxx", "c++"},       {"a.hpp", "c++"},      {"a.hxx", "c++"},
      {"a.rs", "rust"},      {"a.py", "python"},     {"a.go", "go"},        {"a.js", "javascript"},
      {"a.jsx", "javascript"}, {"a.mjs", "javascript"}, {"a.cjs", "javascript"}, {"a.ts", "typescript"},
      {"a.tsx", "typescript"}, {"a.swift", "swift"},  {"a.RS", std::nullopt}, {"a.md", std::nullopt},
      {"Makefile", std::nullopt}, {"dir.d/file", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(language_name_for_path(c.path), c.expected) << c.path;
}

TEST(ImportsTest, PythonAbsoluteAndRelative) {
  // Imports resolve only to paths in this set, so a module outside it, such as os, gives no edge.
  // There is no src/lib/__init__.py, which is why importing core from lib gives the one file
  // src/lib/core.py.
  const KnownFiles known = {"pkg/__init__.py", "pkg/mod/__init__.py", "pkg/mod/a.py", "pkg/mod/b.py", "pkg/c.py",
                            "util.py",          "src/lib/core.py"};
  // Reduces the imports to their target paths in the order returned, without sorting or removing
  // repeats, so the comparisons below also check order.
  auto targets = [](const std::vector<RawImport>& imports) {
    std::vector<std::string> out;
    for (const auto& i : imports) out.push_back(i.target);
    return out;
  };
  struct Case {
    const char* name;
    const char* text;
    const char* path;
    std::vector<std::string> expected;
  };
  // One dot means the folder of the importing file and each further dot goes one folder up: from
  // pkg/mod/__init__.py, two dots reach pkg, so c becomes pkg/c.py. Three dots from a.py climb
  // past the root and give nothing. An absolute from-import names the package file as well as the
  // submodule, while a relative one with only dots names just the submodules. A name that is no
  // file, such as thing, leaves only its module.
  const std::vector<Case> cases = {
      {"relative names", "from . import a, b\n", "pkg/mod/__init__.py", {"pkg/mod/a.py", "pkg/mod/b.py"}},
      {"parent folder", "from .. import c\n", "pkg/mod/__init__.py", {"pkg/c.py"}},
      {"relative module", "from .a import thing\n", "pkg/mod/b.py", {"pkg/mod/a.py"}},
      {"parenthesised names", "from . import (\n    a,  # first\n    b as bee,\n)\n", "pkg/mod/x.py",
       {"pkg/mod/a.py", "pkg/mod/b.py"}},
      {"absolute", "import util\nimport pkg.mod as m\n", "main.py", {"util.py", "pkg/mod/__init__.py"}},
      {"absolute from", "from pkg.mod import a\n", "main.py", {"pkg/mod/__init__.py", "pkg/mod/a.py"}},
      {"src layout", "from lib import core\n", "main.py", {"src/lib/core.py"}},
      {"above the root", "from ... import x\n", "a.py", {}},
      {"unknown module", "import os, sys\n", "main.py", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(targets(python_imports(c.text, c.path, known)), c.expected) << c.name;
  // The importing folder is passed directly here. zz has no file in pkg/mod and is dropped without
  // disturbing a and b.
  EXPECT_EQ(targets(python_relative_import("", "a, b, zz", "pkg/mod", known)),
            (std::vector<std::string>{"pkg/mod/a.py", "pkg/mod/b.py"}));
  EXPECT_EQ(targets(python_relative_import("c", "x", "pkg", known)), std::vector<std::string>{"pkg/c.py"});
  EXPECT_EQ(targets(python_import_resolve("util", "", known)), std::vector<std::string>{"util.py"});
}

TEST(ImportsTest, HtmlScriptsAndStylesheets) {
  const KnownFiles known = {"web/app.js", "web/css/site.css", "static/lib.js", "web/index.html"};
  // Each tag tests one rule. The query ?v=2 is cut off before the look-up, tag and attribute names
  // match in any case, and single quotes work like double ones. The path /static/lib.js starts at
  // the project root, not at web. The outside address and the path that climbs above the root give
  // no edge. The inline script only mentions src in its text, so it must not add web/app.js a
  // second time.
  const std::string page = R"(<html><head>
<link rel="stylesheet" href="css/site.css?v=2">
<LINK REL=icon HREF="https://cdn.example.com/x.css">
<script src='app.js'></script>
<script type="module" src="/static/lib.js"></script>
<script src="../../outside.js"></script>
<script>var src = "app.js";</script>
</head></html>)";
  auto imports = html_asset_imports(page, "web/index.html", known);
  std::vector<std::string> targets;
  for (const auto& i : imports) {
    targets.push_back(i.target);
    EXPECT_EQ(i.kind, GraphEdgeKind::Import);
  }
  // Targets come in page order, and relative ones are resolved against web, the folder of the
  // page: css/site.css becomes web/css/site.css.
  EXPECT_EQ(targets, (std::vector<std::string>{"web/css/site.css", "web/app.js", "static/lib.js"}));
  // The single dot is dropped and the double dot removes b, leaving a/c.
  EXPECT_EQ(normalize_relative_path("a/./b/../c"), "a/c");
  // With no folder left to remove, the path would leave the root, so there is no result rather
  // than a shortened path.
  EXPECT_EQ(normalize_relative_path("../x"), std::nullopt);
}

TEST(DescribeTest, AuthoredDescriptionsByLanguage) {
  struct Case {
    const char* path;
    const char* text;
    std::optional<std::string> expected;
  };
  // Only the first paragraph is taken, its lines joined by a space. What counts as a description
  // depends on the language: Rust needs an inner doc comment, Python a docstring before other
  // statements, and Go a comment directly above the package clause, so a blank line between them
  // detaches it. Licence comments are passed over and the next comment is used if there is one. A
  // Swift comment that opens with the tools version line gives nothing, even with prose on its
  // next line.
  const std::vector<Case> cases = {
      {"src/lib.rs", "//! Parses the index.\n//! Second line.\n//!\n//! Details.\nuse x;\n",
       "Parses the index. Second line."},
      {"src/lib.rs", "#![allow(x)]\n/*! Block doc.\n * More.\n */\n", "Block doc. More."},
      {"src/lib.rs", "// plain comment\nfn a() {}\n", std::nullopt},
      {"tool.py", "#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\n\"\"\"Runs the tool.\n\nMore.\n\"\"\"\n",
       "Runs the tool."},
      {"tool.py", "r'''Raw doc.'''\n", "Raw doc."},
      {"tool.py", "import os\n\"\"\"Not a docstring.\"\"\"\n", std::nullopt},
      {"main.go", "// Copyright 2024 X.\n\n// Package main starts the server.\npackage main\n",
       "Package main starts the server."},
      {"main.go", "// Detached comment.\n\npackage main\n", std::nullopt},
      {"a.cpp", "// SPDX-License-Identifier: MIT\n\n/**\n * Reads frames.\n */\n#include <x>\n", "Reads frames."},
      {"a.ts", "/// Helpers for dates.\nexport const x = 1;\n", "Helpers for dates."},
      {"a.swift", "// swift-tools-version:5.9\n// The app's model.\nimport Foundation\n", std::nullopt},
      {"a.swift", "// The app's model.\nimport Foundation\n", "The app's model."},
      {"a.js", "const x = 1; // trailing\n", std::nullopt},
      {"notes.md", "# Title\n", std::nullopt},
      // A licence block of several paragraphs is skipped whole.
      {"include/git2/repo.h",
       "/*\n * Copyright (C) the project contributors. All rights reserved.\n *\n * This file is part of the project, "
       "distributed under the GNU GPL v2 with\n * a Linking Exception.\n */\n#ifndef REPO_H\n",
       std::nullopt},
      {"src/repo.c",
       "/*\n * This file is part of the project.\n *\n * Portions Copyright 2020 Someone.\n */\n\n"
       "/* Opening and closing repositories. */\n#include \"repo.h\"\n",
       "Opening and closing repositories."},
  };
  // The text is printed with the path because several cases share one path, and the path alone
  // would not tell which failed.
  for (const auto& c : cases) EXPECT_EQ(describe_file_by_language(c.path, c.text), c.expected) << c.path << ": " << c.text;
}

}  // namespace
}  // namespace lorvex
