// Error-handling, concurrency and control-flow classifiers over real trees.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "varn_ast/stages.hpp"

namespace varn_ast {
namespace {

using testing::parse;

// The ids are compared as a sequence, so a case fixes the order in which the tree is walked and
// how often an id repeats. An empty list asserts that nothing is reported.
struct SiteCase {
  std::string extension;
  std::string source;
  std::vector<std::string> fact_ids;
};

std::vector<std::string> error_ids(const SiteCase& c) {
  auto parsed = parse(c.extension, c.source);
  std::vector<ErrorSite> sites;
  // The function list is empty because these cases compare ids alone. The extension is used twice,
  // to parse and to choose the classifier, and the two must agree.
  collect_error_sites(parsed.root(), parsed.source, c.extension, {}, sites);
  return testing::texts(sites, [](const ErrorSite& s) { return s.fact_id; });
}

TEST(ErrorSites, ClassifiesEachLanguage) {
  // An outer node comes before the nodes inside it, so `c.expect("x").unwrap()` gives unwrap and
  // then expect. A handler that logs counts as logged_continue only if it does not also return. A
  // comment as the sole content stops a TypeScript catch from being empty, but not a Swift one. In
  // Go an error check reports both the `if` and the return inside it, and it looks for the name
  // `err`: the check on `e` gives nothing, nor does returning a new error that does not mention
  // `err`.
  const SiteCase cases[] = {
      {"rs", "fn f() { let x = a.unwrap(b.unwrap()); }", {"rust.unwrap", "rust.unwrap"}},
      {"rs", "fn f() { c.expect(\"x\").unwrap(); d.expect(\"y\"); }", {"rust.unwrap", "rust.expect", "rust.expect"}},
      {"rs", "fn f() { x?; panic !(\"a\"); assert_eq!(1, 2); todo!(); std::panic!(\"x\"); panic![\"y\"]; }",
       {"rust.question_mark", "rust.panic_macro", "rust.assert_macro", "rust.assert_macro"}},
      {"py", "try:\n    f()\nexcept ValueError:\n    pass\n", {"python.except_pass"}},
      {"py", "try:\n    f()\nexcept:\n    g()\n", {"python.bare_except"}},
      {"py", "try:\n    f()\nexcept E as e:\n    raise\n", {"python.except_reraise"}},
      {"py", "try:\n    f()\nexcept E:\n    logging.warning('x')\n", {"python.logged_continue"}},
      {"py", "try:\n    f()\nexcept E:\n    logging.warning('x')\n    return 1\n", {}},
      {"ts", "try { f(); } catch (e) {}", {"typescript.empty_catch"}},
      {"js", "try { f(); } catch (e) { console.log(e); }", {"typescript.logged_continue"}},
      {"ts", "try { f(); } catch (e) { console.log(e); return; }", {}},
      {"ts", "try { f(); } catch (e) { /* ignored */ }", {}},
      {"cpp", "void f() { try { g(); } catch (...) { std::cerr << 1; } }", {"cpp.logged_continue"}},
      {"cc", "void f() { try { g(); } catch (int) { } }", {"cpp.empty_catch"}},
      {"CPP", "void f() { try { g(); } catch (int) { } }", {}},
      {"go",
       "package p\nfunc f() error {\n\tif err != nil {\n\t\treturn err\n\t}\n\tif err != nil {\n\t\tlog.Print(err)\n\t}\n"
       "\t_ = err\n\tpanic(1)\n\treturn fmt.Errorf(\"x: %w\", err)\n}\n",
       {"go.if_err_return", "go.return_err", "go.if_err_handled", "go.blank_err_assign", "go.panic", "go.return_err"}},
      {"go", "package p\nfunc f() {\n\tif e != nil {\n\t\treturn\n\t}\n\tdefer recover()\n\treturn errors.New(\"x\")\n}\n",
       {"go.recover"}},
      {"swift", "func f() {\n  do { try g() } catch { }\n  let a = try? h()\n  let b = try! k()\n}\n",
       {"swift.try_propagated", "swift.empty_catch", "swift.try_optional", "swift.try_forced"}},
      {"swift", "func f() {\n  do { try g() } catch { print(error) }\n}\n", {"swift.try_propagated", "swift.logged_continue"}},
      {"swift", "func f() throws {\n  do { try g() } catch { throw error }\n}\n", {"swift.try_propagated", "swift.catch_rethrow"}},
      {"swift", "func f() {\n  do { try g() } catch {\n    // nothing\n  }\n}\n", {"swift.try_propagated", "swift.empty_catch"}},
      {"txt", "anything", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(error_ids(c), c.fact_ids) << "." << c.extension << ": " << c.source;
}

// Large nodes are answered from an index of needle positions; the answers
// must be those of a plain search, at the edges of the node's range too.
TEST(ErrorSites, LargeNestedCallsGiveOneSitePerEnclosingCall) {
  // Each of the 3000 `g(` calls has `.unwrap(` somewhere in its text, so each is a site, and
  // `x.unwrap()` itself is one more. With `y.expect(1)` that makes 3000 + 1 + 1 = depth + 2.
  const int depth = 3000;
  std::string source = "fn f() { ";
  for (int i = 0; i < depth; ++i) source += "g(";
  source += "x.unwrap()";
  for (int i = 0; i < depth; ++i) source += ")";
  // The unrelated call `z()` and the comment after it check the upper edge of a range: a needle
  // that stands behind a node must not be credited to it.
  source += "; y.expect(1); }\nfn h() { z(); }\n// .unwrap(\n";
  auto parsed = parse("rs", source);
  std::vector<ErrorSite> sites;
  collect_error_sites(parsed.root(), parsed.source, "rs", {}, sites);
  // The count is asserted first because the lines below index into the vector. The unwrap sites
  // fill positions 0 to 3000, which puts expect at 3001.
  ASSERT_EQ(sites.size(), depth + 2u);
  EXPECT_EQ(sites[depth].fact_id, "rust.unwrap");
  EXPECT_EQ(sites[depth + 1].fact_id, "rust.expect");
  for (int i = 0; i < depth; ++i) ASSERT_EQ(sites[i].fact_id, "rust.unwrap") << i;
}

TEST(ErrorSites, FunctionIsTheFirstEnclosingDefinitionInListOrder) {
  auto parsed = parse("rs", "fn outer() {\n  fn inner() {\n    x.unwrap();\n  }\n}\nfn after() { y?; }\n");
  std::vector<FunctionDef> functions(3);
  functions[0].name = "outer";
  functions[0].location.start_line = 1;
  functions[0].location.end_line = 5;
  functions[1].name = "inner";
  functions[1].location.start_line = 2;
  functions[1].location.end_line = 4;
  functions[2].name = "after";
  functions[2].location.start_line = 6;
  functions[2].location.end_line = 6;
  std::vector<ErrorSite> sites;
  collect_error_sites(parsed.root(), parsed.source, "rs", functions, sites);
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].function, "outer");
  EXPECT_EQ(sites[0].start_line, 3u);
  EXPECT_EQ(sites[0].kind, ErrorSiteKind::PanicOnError);
  EXPECT_EQ(sites[1].function, "after");
  EXPECT_EQ(sites[1].kind, ErrorSiteKind::PropagatedError);
  // The end byte is exclusive, and the site covers the `?` expression alone, without the
  // semicolon.
  EXPECT_EQ(parsed.source.substr(sites[1].start_byte, sites[1].end_byte - sites[1].start_byte), "y?");
}

std::vector<std::string> concurrency_ids(const SiteCase& c) {
  auto parsed = parse(c.extension, c.source);
  std::vector<ConcurrencySite> sites;
  collect_concurrency_sites(parsed.root(), parsed.source, c.extension, {}, sites);
  return testing::texts(sites, [](const ConcurrencySite& s) { return s.fact_id; });
}

TEST(ConcurrencySites, ClassifiesEachLanguage) {
  // Most ids come from the text of a node, not from its meaning: the string `' async '` makes a
  // TypeScript function count as async, and a thread id inside an atomic counts as a thread. A
  // lock that is awaited gives await_lock for the outer expression and lock for the call within
  // it. In Go `make(chan int)` gives channel_make and then channel for the type inside. An async
  // function in Rust, Python or Swift gives no site of its own here.
  const SiteCase cases[] = {
      {"rs", "async fn f() { let g = m.lock().await; tokio::spawn(async {}); let (a, b) = channel(); }",
       {"rust.await_lock", "rust.lock", "rust.tokio_spawn", "rust.channel"}},
      {"rs", "fn f() { x.await; std::thread::spawn(|| {}); }", {"rust.await", "rust.thread_spawn"}},
      {"go",
       "package p\nfunc f(c chan int) {\n\tgo g()\n\tc <- 1\n\twg.Add(1)\n\ts.wg.Add(1)\n\tmu.RLock()\n\tx := make(chan "
       "int)\n}\n",
       {"go.channel", "go.go_statement", "go.channel", "go.waitgroup", "go.lock", "go.channel_make", "go.channel"}},
      {"ts", "async function f() { await g(); setTimeout(h, 1); new Worker('w'); new MessageChannel(); l.acquire(); }",
       {"typescript.async_function", "typescript.await", "typescript.task_spawn", "typescript.worker",
        "typescript.channel", "typescript.lock"}},
      {"ts", "function f() { const s = ' async '; }", {"typescript.async_function"}},
      {"py", "async def f():\n    await g()\n    threading.Thread(target=h)\n    q = asyncio.Queue()\n",
       {"python.await", "python.thread", "python.queue_channel"}},
      {"cpp", "std::mutex m;\nstd::atomic<std::thread::id> owner;\nvoid f() { std::lock_guard<std::mutex> g(m); m.lock(); }",
       {"cpp.mutex", "cpp.thread", "cpp.lock_guard", "cpp.lock"}},
      {"swift", "actor A {}\nfunc f() async {\n  Task { }\n  Task.detached(priority: .low) { }\n  await g()\n}\n",
       {"swift.actor", "swift.task", "swift.task", "swift.await"}},
      {"md", "await x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(concurrency_ids(c), c.fact_ids) << "." << c.extension << ": " << c.source;
}

// The call and declaration texts are searched from a rare byte of each
// needle: needles at either end of a text, cut short, or split by a space
// must give what a plain search gives, in short texts and in texts long
// enough to be answered from the whole source's index.
TEST(ConcurrencySites, NeedlesFoundWhereverTheyStand) {
  // Inside a function or an argument list these spaces make the text of the enclosing node long,
  // so the same needles are looked up through the index instead of a direct search.
  const std::string padding(2100, ' ');
  // A needle includes its punctuation but no word end. `l.lock ()` fails because of the space
  // before the parenthesis, and `new Worker` fails without one, while `std::mutexes` and
  // `std::thread_local_thing` match because they begin with a full needle. Quoted `async` needs a
  // space on both sides, so `'async'` and `' async'` give nothing.
  const SiteCase cases[] = {
      {"ts", "l.lock();", {"typescript.lock"}},
      {"ts", "setTimeout(f);", {"typescript.task_spawn"}},
      {"ts", "g(x).then(y).acquire(z);", {"typescript.lock"}},
      {"ts", "l.loc(k); l.lock (); setTimeout (f); q.queueMicrotask(g);", {"typescript.task_spawn"}},
      {"ts", "queueMicrotas(f); setTimeou(f); x.acquir(y);", {}},
      {"ts", "function f() { return 'async'; }\nfunction g() { return ' async'; }\n", {}},
      {"ts", "function f() {" + padding + "const a = ' async '; }", {"typescript.async_function"}},
      {"ts", "f(() => {" + padding + "}).lock();", {"typescript.lock"}},
      {"ts", "f(() => {" + padding + "}).lock ();", {}},
      {"ts", "new BroadcastChannel('b'); new Worker; new Worke(1);", {"typescript.channel"}},
      {"cpp", "std::unique_lock<std::mutex> u(m);\nstd::mutexes x;\nstd::mute y;\n", {"cpp.lock_guard", "cpp.mutex"}},
      {"cpp", "void f() { pthread_create(&t, 0, g, 0); std::async(h); x.lock(); }",
       {"cpp.pthread_create", "cpp.async", "cpp.lock"}},
      {"cpp", "void f() { pthread_creat(&t); std::asyn(h); std::thread_local_thing z; }", {"cpp.thread"}},
      {"cpp", "void f() { auto a = std::mutex; }", {"cpp.mutex", "cpp.mutex"}},
  };
  for (const auto& c : cases) EXPECT_EQ(concurrency_ids(c), c.fact_ids) << "." << c.extension << ": " << c.source;
}

TEST(ConcurrencySites, WaitGroupNeedsAPlainIdentifierReceiver) {
  EXPECT_TRUE(is_waitgroup_call("wg.Add(1)"));
  // The receiver may contain letters past ASCII, but a dot in it, as in `s.wg`, rules the call
  // out. The method matters too: `Go` is not accepted.
  EXPECT_TRUE(is_waitgroup_call("grupo_é.Wait()"));
  EXPECT_FALSE(is_waitgroup_call("s.wg.Add(1)"));
  EXPECT_FALSE(is_waitgroup_call("wg.Go(f)"));
}

TEST(ConcurrencySites, AsyncSeedOnlyForAsyncMetadata) {
  FunctionDef f;
  f.name = "run";
  f.owning_type = "Server";
  f.location = {10, 20, 2, 3, 2, 4};
  EXPECT_FALSE(async_function_site(f));
  // The metadata entry is what turns a definition into a site; the same definition gave none a
  // moment earlier.
  f.metadata["async"] = "true";
  auto site = async_function_site(f);
  ASSERT_TRUE(site);
  // The site copies the first four numbers of the location and leaves out the last two. Its
  // function is the bare `run`, without the owner `Server`.
  EXPECT_EQ(*site, (ConcurrencySite{"shared.async_function", "run", 10, 20, 2, 3, ConcurrencySiteKind::AsyncFunction}));
}

// The three numbers are checked against body_metrics and the list against
// collect_control_flow_sites. The two do not count the same things, so the length of `sites` may
// differ from `count`.
struct FlowCase {
  std::string extension;
  std::string source;
  std::uint64_t complexity, depth, count;
  std::vector<std::pair<ControlFlowKind, std::uint64_t>> sites;  // kind, nesting
};

TEST(ControlFlow, MetricsAndSitesPerLanguage) {
  using K = ControlFlowKind;
  // A nested construct costs one more per level: while, for and if inside each other cost 1 + 2 +
  // 3 = 6. `else if` and `else` cost 1 each, so the first chain totals 3. Python's except clauses
  // count as nested in their try, giving 1 + 2 + 2 = 5, whereas a Swift do with its catch costs 1
  // in total. Break, return and `?` are listed as sites but leave the metrics alone. The ternary
  // counts as an `if` in C and not in TypeScript.
  const FlowCase cases[] = {
      {"rs", "fn f() { if a { } else if b { } else { } }", 3, 1, 3, {{K::If, 0}, {K::ElseIf, 1}, {K::Else, 1}}},
      {"rs", "fn f() -> R { let x = g()?; Ok(x) }", 0, 0, 0, {{K::ErrorPropagation, 0}}},
      {"rs", "fn f() { while a { for x in y { if z { break; } } } }", 6, 3, 3,
       {{K::While, 0}, {K::For, 1}, {K::If, 2}, {K::Break, 3}}},
      {"py", "if a:\n    pass\nelif b:\n    pass\nelse:\n    pass\n", 3, 1, 3, {{K::If, 0}, {K::ElseIf, 1}, {K::Else, 1}}},
      {"py", "try:\n    a()\nexcept A:\n    b()\nexcept B:\n    c()\n", 5, 2, 3, {{K::Try, 0}, {K::Try, 1}, {K::Try, 1}}},
      {"go", "package p\nfunc f() {\n\tif a {\n\t} else if b {\n\t}\n}\n", 2, 1, 2, {{K::If, 0}, {K::ElseIf, 1}}},
      {"c", "int f(int a) { return a ? 1 : 2; }", 1, 1, 1, {{K::Return, 0}, {K::If, 0}}},
      {"ts", "function f(a) { return a ? 1 : 2; }", 0, 0, 0, {{K::Return, 0}}},
      {"swift", "func f() {\n  if a { return }\n  do { throw E() } catch { }\n}\n", 2, 1, 2,
       {{K::If, 0}, {K::Return, 1}, {K::Try, 0}}},
      {"txt", "if a { }", 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.extension, c.source);
    // Both functions receive the root of the file, not a function body, so nesting is measured
    // from the top level and the enclosing function adds nothing to it.
    auto metrics = body_metrics(parsed.root(), parsed.source, c.extension);
    EXPECT_EQ(metrics.cognitive_complexity, c.complexity) << c.source;
    EXPECT_EQ(metrics.max_nesting_depth, c.depth) << c.source;
    EXPECT_EQ(metrics.control_flow_count, c.count) << c.source;
    auto sites = collect_control_flow_sites(parsed.root(), parsed.source, c.extension);
    std::vector<std::pair<ControlFlowKind, std::uint64_t>> got;
    // Kind and nesting are enough to tell the sites apart here; their positions are not compared.
    for (const auto& s : sites) got.emplace_back(s.kind, s.nesting);
    EXPECT_EQ(got, c.sites) << c.source;
  }
}

}  // namespace
}  // namespace varn_ast
