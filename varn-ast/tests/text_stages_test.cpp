// Syntax-error filters, guard sites, code shapes, thin wrappers, effect
// calls and activation facts.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {
namespace {

// Fills in the name, owner and line range and leaves the other fields at their defaults, so tests
// add a token count or metadata themselves. Lines count from 1 and the end line is included: the
// outer function of the guard test runs from 1 to 6.
FunctionDef function(std::string name, std::uint64_t start, std::uint64_t end, std::optional<std::string> owner = {}) {
  FunctionDef f;
  f.name = std::move(name);
  f.owning_type = std::move(owner);
  f.location.start_line = start;
  f.location.end_line = end;
  return f;
}

SyntaxError error_text(std::string text, std::uint64_t line = 1) {
  SyntaxError e;
  e.text = std::move(text);
  e.start_line = e.end_line = line;
  return e;
}

TEST(SyntaxErrors, TypeScriptFalseAlarms) {
  struct Case {
    std::string text, source, path;
    bool dropped;
  };
  // Text, source and path each decide some case. "in T" is dropped on its text while "in 1" stays,
  // since a number cannot name a type parameter. A bare "T" is dropped when the source holds "<in
  // T>" but not "<T>". The same entity text is dropped for a.tsx and kept for a.js.
  const Case cases[] = {
      {"out", "", "a.ts", true},
      {"out T", "", "a.ts", true},
      {"in out T", "", "a.ts", true},
      {"in T", "", "a.ts", true},
      {"in 1", "", "a.ts", false},
      {"T", "interface I<in T> {}", "a.ts", true},
      {"T", "interface I<T> {}", "a.ts", false},
      {"type", "export type { A } from './a';", "a.ts", true},
      {"&amp;", "<a title=\"x &amp; y\" />", "a.tsx", true},
      {"&amp;", "<a title=\"x &amp; y\" />", "a.js", false},
      {"in T", "", "a.ts", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_ts_false_syntax_error(error_text(c.text), c.source, c.path), c.dropped) << c.text << " / " << c.path;
}

TEST(SyntaxErrors, RustFalseAlarms) {
  struct Case {
    std::string text, source;
    // Line of the error in source, counted from 1; it matters where the text alone is ambiguous,
    // as with a lone brace.
    std::uint64_t line;
    bool dropped;
  };
  const Case cases[] = {
      {"42u8", "", 1, true},
      {"42u7", "", 1, false},
      {"0u8..", "", 1, true},
      {"5..", "", 1, true},
      {"..", "", 1, true},
      {"x..", "", 1, false},
      {"c\"hi\"", "", 1, true},
      {"cr#\"hi\"#", "", 1, true},
      {"#![allow(x)]", "", 1, true},
      {"#[derive(Debug)]", "", 1, true},
      {"#[derive(Debug", "", 1, false},
      {"raw const", "", 1, true},
      {"raw", "let p = &raw mut x;", 1, true},
      {"raw", "let raw = 1;", 1, false},
      {"unsafe extern \"C\" {", "", 1, true},
      {"{", "unsafe extern \"C\" {", 1, true},
      {"}", "unsafe extern \"C\" {\n  fn f();\n}", 3, true},
      {"}", "fn g() {\n}", 2, false},
      {"foo", "foo\nbar\n#![cfg(feature = (\n", 1, true},
      {"foo", "#![cfg(x)]\nfoo\n", 2, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_rust_false_syntax_error(error_text(c.text, c.line), c.source), c.dropped) << c.text;
}

// The Go source is as broken as the Python one, yet must report nothing, so the language decides
// before the tree's errors count. In the Rust source the semicolon after "let x = 1" is absent,
// which the parser records as a missing node.
TEST(SyntaxErrors, OnlyRustPythonAndScriptFilesReportAndMissingNodesStay) {
  auto go = testing::parse("go", "package p\nfunc f( {\n");
  EXPECT_TRUE(syntax_errors(go.root(), go.source, "go", "a.go").empty());
  auto py = testing::parse("py", "def f(:\n    pass\n");
  EXPECT_FALSE(syntax_errors(py.root(), py.source, "py", "a.py").empty());
  auto rs = testing::parse("rs", "fn f() {\n  let x = 1\n}\n");
  auto errors = syntax_errors(rs.root(), rs.source, "rs", "a.rs");
  // ASSERT rather than EXPECT, because the lines below index the first element and must not run on
  // an empty vector.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].missing);
  EXPECT_EQ(errors[0].text, "");
  EXPECT_EQ(errors[0].start_line, 2u);
}

// Words are runs between Unicode white space: the ASCII controls tab to
// carriage return and the space, and beyond ASCII the no-break and
// ideographic spaces; other bytes, malformed ones included, are word bytes.
TEST(CountWords, RunsBetweenWhiteSpace) {
  struct Case {
    std::string text;
    std::uint64_t words;
  };
  // Neighbouring white space makes a single gap: in the fourth case the vertical tab and form feed
  // together part "four" from "six", giving five words. The literal before "b" is split because b
  // is a hex digit and would otherwise be read as part of the escape.
  const std::vector<Case> cases{
      {"", 0},
      {"   \t\n", 0},
      {"one", 1},
      {"  one two\tthree\nfour\v\fsix\r", 5},
      {"a\x1c" "b", 1},              // a file separator is not white space
      {"caf\xc3\xa9 na\xc3\xafve", 2},
      {"one\xc2\xa0two", 2},         // U+00A0 NO-BREAK SPACE
      {"one\xe3\x80\x80two", 2},     // U+3000 IDEOGRAPHIC SPACE
      {"\xff\xfe x", 2},              // malformed bytes still make a word
  };
  for (const auto& c : cases) EXPECT_EQ(count_words(c.text), c.words) << c.text;
}

TEST(GuardSites, AnyLanguagePatternInsideTheInnermostFunction) {
  std::string source =
      "fn outer() {\n"            // 1
      "    if let Some(x) = y {\n"  // 2
      "    fn inner() {\n"          // 3
      "        if err != nil {\n"   // 4
      "    }\n"                     // 5
      "}\n"                         // 6
      "if a.is_some() {}\n";        // 7
  std::vector<FunctionDef> functions{function("outer", 1, 6, "T"), function("inner", 3, 5), function("twin", 3, 5)};
  auto sites = guard_sites(source, functions);
  EXPECT_EQ(sites, (std::vector<GuardSite>{{"T::outer", 2, 2}, {"inner", 4, 4}}));
  // A site needs an enclosing function, so the same source gives nothing when no functions are
  // passed.
  EXPECT_TRUE(guard_sites(source, {}).empty());
  // A name with letters past ASCII is still a word.
  std::string unicode =
      "func f() {\n"                     // 1
      "\tif caf\xC3\xA9 != nil {\n"   // 2
      "\tif x\xC2\xA0!= nil {\n"      // 3: a no-break space is white space
      "\tif a.b != nil {\n"             // 4: not a plain name
      "}\n";
  EXPECT_EQ(guard_sites(unicode, {function("f", 1, 5)}), (std::vector<GuardSite>{{"f", 2, 2}, {"f", 3, 3}}));
}

TEST(CodeShape, NamesLiteralsAndNumbersCollapse) {
  // Keywords collapse like other names, so "let x" becomes "_ _". The escaped quote does not end
  // the string, which becomes one S, and 1.5e3 is taken whole as one 0.
  EXPECT_EQ(normalize_code_shape("let x = f(\"a\\\"b\", 1.5e3);"), "_ _ = _(S, 0);");
  // The tab comes out as a plain space, and a quote that is never closed takes the rest of the
  // text into its S.
  EXPECT_EQ(normalize_code_shape("a-b\t'x"), "_-_ S");
  // The leading é is copied through as it is; the name then starts at t and takes in the second é,
  // leaving "é_".
  EXPECT_EQ(normalize_code_shape("été = 2"), "é_ = 0");  // a non-ASCII letter starts no identifier
  // Inside a name that has already begun, é is just another letter, so x_é1 is one name. The
  // vertical tab is kept instead of being folded into the space before it.
  EXPECT_EQ(normalize_code_shape("x_é1 \v"), "_ \v");
}

TEST(Fingerprints, EqualShapesHashEqualAndEndLinesClamp) {
  std::string source = "fn a() { g(1) }\nfn bb() { h(22) }\n";
  auto prints = collect_function_fingerprints(source, {function("a", 1, 1), function("bb", 2, 9, "S")});
  ASSERT_EQ(prints.size(), 2u);
  EXPECT_EQ(prints[0].fingerprint, prints[1].fingerprint);
  EXPECT_EQ(prints[0].fingerprint.size(), 16u);
  EXPECT_EQ(prints[1].name, "S::bb");
  // Clamping applies to the text that is hashed; the reported end line stays as given.
  EXPECT_EQ(prints[1].end_line, 9u);
  // Size counts the pieces between spaces, not the punctuation: "_", "_()", "{", "_(0)" and "}"
  // make five.
  EXPECT_EQ(prints[0].size, 5u);  // "_ _() { _(0) }"
}

// The body token count against a plain one that decodes every character:
// a word run is one token, white space none, any other character one.
TEST(ThinWrappers, BodyTokensAgreeWithACharacterByCharacterCount) {
  // Slow reference count that the faster one must equal. For "{ return inner(a, b); }" it gives
  // ten: three names or keywords outside the arguments would be two, then a and b, and six
  // punctuation marks.
  auto plain = [](std::string_view text) {
    std::uint64_t tokens = 0;
    std::size_t pos = 0;
    bool in_ident = false;
    while (pos < text.size()) {
      // decode_utf8 moves pos past the character it reads; nothing else in the loop advances it.
      const char32_t c = decode_utf8(text, pos);
      const bool ident = c == '_' || is_alphanumeric(c);
      // A word counts at its first character, when the previous one was not part of a word.
      // Symbols and control characters count one by one, and white space adds nothing but still
      // ends a word through in_ident.
      if ((ident && !in_ident) || (!ident && !is_white_space(c))) ++tokens;
      in_ident = ident;
    }
    return tokens;
  };
  const std::string cases[] = {
      "",
      "{ return inner(a, b); }",
      "x_1\t+\v2\f*\r\n(y)",
      "caf\xc3\xa9 = na\xc3\xafve;",     // letters past ASCII continue a word
      "a\xc2\xa0" "b\xe2\x80\x83" "c\xc2\x85" "d",  // Unicode white space between words
      "\xe2\x82\xac" "5 \xd9\xa3x",        // a symbol, then an Arabic-Indic digit inside a word
      "\xff\xfe a \xc3",                      // bytes that do not decode
      "{\x01\x7f}",                             // control bytes count as tokens
  };
  std::vector<std::string> texts(std::begin(cases), std::end(cases));
  // Longer bodies, read sixty-four bytes at a time where they are ASCII: a
  // word running across a block's end, a block ending in white space or in
  // punctuation, a character past ASCII inside a block or across its end.
  const std::string words = "for (i = 0; i < n; i++) { total_count += weights[i] * 3; }\n";
  // The padding grows from 0 to 63 bytes in steps of nine, so the same text meets the 64-byte
  // blocks at eight different offsets.
  for (std::size_t shift = 0; shift < 8; ++shift) {
    const std::string pad(shift * 9, ' ');
    texts.push_back(pad + words + words + words);
    // This word is 81 bytes long, more than a block, so it crosses a block's end at whatever
    // offset it starts.
    texts.push_back(pad + "identifier_" + std::string(70, 'x') + "+" + std::string(60, '\t') + "y");
    texts.push_back(pad + words + "caf\xc3\xa9 = na\xc3\xafve;" + words + "\xe2\x82\xac" + words);
    // With shift 0 the two bytes of é are numbers 63 and 64, counted from 0, so the character is
    // split between two blocks; with shift 1 it ends the first block, and larger shifts move it
    // further inside.
    texts.push_back(std::string(63 - shift, 'a') + "\xc3\xa9" + std::string(65, 'b') + "\xe2\x80\x83" + words);
  }
  // Three blocks of one kind each: 64 brackets count singly, 64 letters make one word and 64
  // spaces nothing, 65 tokens in all.
  texts.push_back(std::string(64, '(') + std::string(64, 'q') + std::string(64, ' '));
  for (const auto& text : texts) EXPECT_EQ(body_token_count(text), plain(text)) << text;
}

TEST(ThinWrappers, ExactlyOneForwardedCall) {
  struct Case {
    std::string text;
    // Set by hand and not measured from the text, so that the size limits can be tried on the same
    // body: "fn f() { g() }" passes with 4 and is refused with 0 and with 26.
    std::uint64_t tokens;
    std::optional<std::string> target;
  };
  // A call to the function's own name is no wrapper, nor is a nested pair such as Ok(g()), nor a
  // body that branches. "if_ready" must not be taken for the keyword it starts with, a space
  // before the bracket hides the call, and the println! macro does not count as a second call.
  const Case cases[] = {
      {"def get(self):\n    return self.inner.fetch()", 10, "fetch"},
      {"def get(self):\n    return self.inner.get()", 10, std::nullopt},
      {"fn f() { Ok(g()) }", 8, std::nullopt},
      {"fn f() { g() }", 4, "g"},
      {"fn f() { g () }", 4, std::nullopt},
      {"fn f() { if_ready(); }", 5, "if_ready"},
      {"fn f() { if x { g() } }", 8, std::nullopt},
      {"fn f() { g() }", 0, std::nullopt},
      {"fn f() { g() }", 26, std::nullopt},
      {"fn f() { println!(\"x\"); g() }", 10, "g"},
  };
  for (const auto& c : cases) {
    auto lines = split_lines(c.text);
    // The name has to agree with the text, as the case where get forwards to get depends on the
    // two being equal.
    FunctionDef f = function(c.text.starts_with("def") ? "get" : "f", 1, lines.size());
    f.token_count = c.tokens;
    auto wrapper = thin_wrapper_for(lines, f);
    // Reduced to the target or nothing, so that a refused wrapper compares directly with the
    // expected value.
    EXPECT_EQ(wrapper ? std::optional<std::string>(wrapper->target) : std::nullopt, c.target) << c.text;
  }
}

TEST(EffectCalls, ReceiverAndMethodDecideTheKind) {
  struct Case {
    std::optional<std::string> receiver;
    std::string method;
    std::uint8_t kind;
    bool qualified;
    std::optional<EffectKind> expected;
  };
  // Both parts matter: fs with write is an effect and fs with read is not, and console gives one
  // for log but not for warn. The receiver may be a longer path or expression, such as
  // self.http_client. The last three rows spoil one condition each of the first: no receiver,
  // another kind, not qualified.
  const Case cases[] = {
      {"fs", "write", 0, true, EffectKind::Filesystem},
      {"fs", "read", 0, true, std::nullopt},
      {"self.http_client", "get", 0, true, EffectKind::Network},
      {"os.path", "remove", 0, true, EffectKind::Filesystem},
      {"console", "warn", 0, true, std::nullopt},
      {"console", "log", 0, true, EffectKind::Other},
      {"std::process::Command::new(\"ls\")", "output", 0, true, EffectKind::Process},
      {"db.sqlite", "execute", 0, true, EffectKind::Database},
      {"localStorage", "setItem", 0, true, EffectKind::Persistence},
      {std::nullopt, "write", 0, true, std::nullopt},
      {"fs", "write", 3, true, std::nullopt},
      {"fs", "write", 0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    CallSite site;
    site.receiver = c.receiver;
    site.callee = c.method;
    site.kind = c.kind;
    site.qualified = c.qualified;
    auto effect = classify_effect_call(TestContext{}, site);
    EXPECT_EQ(effect ? std::optional<EffectKind>(effect->kind) : std::nullopt, c.expected) << c.method;
  }
}

TEST(EffectCalls, TestRegionsMarkCallsInside) {
  CallSite site;
  site.receiver = "reqwest";
  site.callee = "get";
  site.qualified = true;
  // The last two numbers are the lines, here 5 to 6, which fit inside the region from 4 to 6.
  site.span = {0, 1, 5, 6};
  std::vector<TestRegion> regions{{4, 6}};
  EXPECT_TRUE(classify_effect_call(TestContext{false, &regions}, site)->in_test);
  site.span = {0, 1, 6, 7};
  EXPECT_FALSE(classify_effect_call(TestContext{false, &regions}, site)->in_test);
  // The context's leading flag marks the call whatever the regions say: the same span that was
  // just refused is now in a test.
  EXPECT_TRUE(classify_effect_call(TestContext{true, &regions}, site)->in_test);
}

// Places a call on one line with main as its caller. Tests pass "<module>" for a call outside
// functions, and kind 2 for a function handed over as a value, which is expected to give a
// callback-surface site.
CallSite call(std::string callee, std::uint64_t line, std::string caller = "main", std::uint8_t kind = 0) {
  CallSite c;
  c.callee = std::move(callee);
  c.caller = std::move(caller);
  c.kind = kind;
  c.span = {0, 0, line, line};
  return c;
}

TEST(Activation, SitesFromCallsFunctionsAndLines) {
  std::string source =
      "router.register(handler)\n"         // 1
      "app.registerPlugin(p)\n"            // 2
      "add_route(x)\n"                     // 3
      "switch (cmd) {\n"                   // 4
      "  case \"start\": go()\n"           // 5
      "}\n"                                // 6
      "extern \"C\" fn ffi() {}\n"         // 7
      "//export Exported\n"                // 8
      "func Exported() {}\n";              // 9
  CallFacts calls;
  // The last entry repeats the first and must add no second site.
  calls.sites = {call("register", 1, "<module>"), call("handler", 1, "<module>", 2), call("registerPlugin", 2),
                 call("add_route", 3), call("register", 1, "<module>")};
  std::vector<FunctionDef> functions{function("componentDidMount", 4, 6), function("onMounted", 7, 7),
                                     function("Exported", 9, 9)};
  // A decorator list of blanks counts as none, so onMounted gets no decorator-activation site.
  functions[1].metadata["decorators"] = "  ";
  functions[2].metadata["decorators"] = "@route";
  auto facts = activation_facts(source, "ts", functions, calls);
  std::vector<ActivationSite> expected{
      {"registration-site", std::nullopt, 1, 1}, {"callback-surface", std::nullopt, 1, 1},
      {"plugin-registration", "main", 2, 2},     {"registration-site", "main", 3, 3},
      {"lifecycle-hook", "componentDidMount", 4, 6}, {"decorator-activation", "Exported", 9, 9},
      {"string-dispatch", "componentDidMount", 4, 4}, {"ffi-entry", "onMounted", 7, 7},
      {"ffi-entry", "Exported", 8, 9},
  };
  EXPECT_EQ(facts.sites, expected);
  // Kinds are sorted by name and listed once each, whatever order the sites have:
  // registration-site comes first among the sites but next to last here.
  EXPECT_EQ(facts.kinds, (std::vector<std::string>{"callback-surface", "decorator-activation", "ffi-entry",
                                                   "lifecycle-hook", "plugin-registration", "registration-site",
                                                   "string-dispatch"}));
}

// Each registration and plugin word of a call's line, in any case, at
// either end of the line or cut short.
TEST(Activation, RegistrationWordsOfTheLine) {
  struct Case {
    const char* line;
    std::optional<std::string> kind;
  };
  // In the fifth line each word fails by a little: a letter is gone, a space precedes the bracket,
  // or the bracket is absent. Plugin and activate may stand apart and still give a plugin
  // registration, whereas "plugi.register(p)" falls back to a plain one.
  const Case cases[] = {
      {"el.addEventListener('click', h)", "registration-site"},
      {"bus.Subscribe(", "registration-site"},
      {"#[route(\"/a\")] fn h() {}", "registration-site"},
      {"r.register(x)", "registration-site"},
      {"el.addEventListene(h); bus.subscribe (h); r.register", std::nullopt},
      {"#[rout(\"/a\")]", std::nullopt},
      {"Plugin.Register(p)", "plugin-registration"},
      {"f(plugin); activate", "plugin-registration"},
      {"plugi.register(p)", "registration-site"},
      {"plugins activat", std::nullopt},
  };
  for (const auto& c : cases) {
    CallFacts calls;
    // The callee f carries no registration word itself, so the kind can come from the line's text
    // alone.
    calls.sites.push_back(call("f", 1));
    std::vector<ActivationSite> expected;
    if (c.kind) expected.push_back({*c.kind, "main", 1, 1});
    EXPECT_EQ(activation_facts(std::string(c.line) + "\n", "ts", {}, calls).sites, expected) << c.line;
  }
}

// A site that comes back with the same kind, lines and function is kept
// once, where it first came; a module-level caller counts as no function.
TEST(Activation, RepeatedSitesKeepTheirFirstPlace) {
  // None of these lines holds a registration word, so callee and kind decide.
  std::string source = "a(x)\nb(y)\nc(z)\n";
  struct Case {
    std::string callee;
    std::uint64_t line;
    std::string caller;
    std::uint8_t kind;
    bool kept;
  };
  const Case cases[] = {
      {"x", 2, "f", 2, true},          {"y", 2, "g", 2, true},          {"x", 2, "f", 2, false},
      {"register", 2, "f", 0, true},   {"x", 3, "f", 2, true},          {"z", 2, "<module>", 2, true},
      {"w", 2, "<module>", 2, false},  {"register", 2, "f", 0, false},  {"v", 2, "g", 2, false},
      {"u", 1, "f", 2, true},          {"x", 3, "f2", 2, true},         {"plain", 2, "f", 0, true},
  };
  CallFacts calls;
  std::vector<ActivationSite> expected;
  for (const auto& c : cases) {
    calls.sites.push_back(call(c.callee, c.line, c.caller, c.kind));
    // "plain" is marked kept but is an ordinary call on an ordinary line, so it has no site to
    // expect.
    if (!c.kept || (c.kind == 0 && c.callee != "register")) continue;
    expected.push_back({c.kind == 2 ? "callback-surface" : "registration-site",
                        c.caller == "<module>" ? std::nullopt : std::optional<std::string>(c.caller), c.line, c.line});
  }
  auto facts = activation_facts(source, "ts", {}, calls);
  EXPECT_EQ(facts.sites, expected);
  EXPECT_EQ(facts.kinds, (std::vector<std::string>{"callback-surface", "registration-site"}));
}

// A line's text decides for every call on it, whatever order the calls come
// in and however often a line comes back.
TEST(Activation, EachCallReadsItsOwnLine) {
  std::string source =
      "foo.register(a); bar(b)\n"  // 1
      "plain(c)\n"                 // 2
      "Plugin.Activate(d)\n";      // 3
  struct Case {
    std::string callee;
    std::uint64_t line;
    std::optional<std::string> kind;
  };
  const Case cases[] = {
      {"x", 1, "registration-site"}, {"y", 1, "registration-site"}, {"z", 2, std::nullopt},
      {"w", 1, "registration-site"}, {"v", 3, "plugin-registration"}, {"z", 2, std::nullopt},
      {"u", 0, std::nullopt},        {"t", 99, std::nullopt},         {"register", 2, "registration-site"},
      {"x", 3, "plugin-registration"},
  };
  CallFacts calls;
  std::vector<ActivationSite> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A caller of its own for each call keeps equal kinds on the same line from being merged as
    // repeats.
    std::string caller = "f" + std::to_string(i);
    calls.sites.push_back(call(cases[i].callee, cases[i].line, caller));
    if (cases[i].kind) expected.push_back({*cases[i].kind, caller, cases[i].line, cases[i].line});
  }
  EXPECT_EQ(activation_facts(source, "ts", {}, calls).sites, expected);
}

TEST(Activation, ComponentExportsOnlyInJsxFiles) {
  std::string source = "export function App() {\n  return <div/>;\n}\nexport function Plain() { return 1; }\n";
  CallFacts calls;
  MacroSite jsx;
  jsx.text = "jsx_self_closing_element";
  jsx.span = {0, 0, 2, 2};
  calls.macro_sites = {jsx};
  std::vector<FunctionDef> functions{function("App", 1, 3), function("Plain", 4, 4)};
  auto tsx = activation_facts(source, "tsx", functions, calls);
  EXPECT_EQ(tsx.sites, (std::vector<ActivationSite>{{"component-export", "App", 1, 3}}));
  // Same source, functions and calls; the extension alone takes the site away.
  EXPECT_TRUE(activation_facts(source, "ts", functions, calls).sites.empty());
}

// Dispatch and foreign-entry lines are told by their first non-blank text,
// after any blanks (Unicode ones too), wherever the words also appear.
TEST(Activation, LinesStartingWithTheWordsAfterBlanks) {
  struct Case {
    const char* label;
    std::string source;
    std::vector<std::string> kinds;
  };
  // A dispatch also needs a string case after it: the match on the last line has one before it and
  // none below, so it gives nothing. No functions are passed, so these sites do not depend on an
  // enclosing one.
  const Case cases[] = {
      {"switch after tabs", "x = 1\n\t\tswitch (k) {\n  case 'a': f()\n}\n", {"string-dispatch"}},
      {"switch after a no-break space", "\xc2\xa0switch (k) {\n  case 'a': f()\n}\n", {"string-dispatch"}},
      {"switch inside a line only", "x = switch (k) {\n  case 'a': f()\n} // switch (k)\n", {}},
      {"switch first inside, then leading", "a switch b\nswitch (k) {\n  case 'a': f()\n}\n", {"string-dispatch"}},
      {"match on the last line", "case 'a'\n   match ", {}},
      {"match at the very start", "match k {\n  \"a\" => 1,\n}", {"string-dispatch"}},
      {"export comment after blanks", "\n  //export Run\nfunc Run() {}\n", {"ffi-entry"}},
      {"export comment inside a line", "x() //export Run\nfunc Run() {}\n", {}},
      {"extern C", "extern \"C\" void f();\n", {"ffi-entry"}},
      {"quoted C without extern", "s = \"C\";\n", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(activation_facts(c.source, "ts", {}, {}).kinds, c.kinds) << c.label;
}

TEST(Activation, SwitchOverNumbersAndFarCasesGiveNothing) {
  std::string numbers = "switch (n) {\n  case 1: a()\n}\n";
  EXPECT_TRUE(activation_facts(numbers, "ts", {}, {}).sites.empty());
  std::string far = "match x {\n\n\n\n\n\n\n\n  \"a\" => 1,\n}\n";
  EXPECT_TRUE(activation_facts(far, "rs", {}, {}).sites.empty());
  std::string near = "match x {\n  \"a\" => 1,\n}\n";
  EXPECT_EQ(activation_facts(near, "rs", {}, {}).kinds, std::vector<std::string>{"string-dispatch"});
}

}  // namespace
}  // namespace varn_ast
