// Where a file is concurrent: async functions, awaits, locks, channels,
// spawned tasks and threads.
#include "../kind_filter.hpp"
#include "../lang_group.hpp"
#include "../rare_byte_search.hpp"
#include "../text_probe.hpp"
#include "../walk_steps.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/text.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {

namespace {

using K = ConcurrencySiteKind;
using Site = std::optional<std::pair<ConcurrencySiteKind, std::string_view>>;
// Shortens the return statements below. The id is kept as a view, so it must come from storage
// that outlives the result; the callers here pass string literals.
Site site(K kind, std::string_view id) { return std::make_pair(kind, id); }

// The probe answers long texts from its index of the whole source; shorter
// ones are searched here. Both give the same answer: the length only picks
// the faster way.
constexpr std::size_t kSearchedHere = 2048;
// The last argument is the offset within needle of an uncommon byte to search for: 3 in " async "
// is the 'y', 8 in "std::unique_lock" is the 'q'. When a needle is edited its offset has to be
// worked out again. The indexed route ignores it.
bool holds(const ProbedText& t, std::string_view needle, std::size_t rare) {
  if (t.size() >= kSearchedHere) return contains(t, needle);
  return holds_from_byte(t.text, needle, rare);
}

// The node's text includes its arguments, so several tests can match and the first one wins:
// tokio::spawn(async { m.lock().await }) is a Spawn, not a lock. Reordering the tests changes the
// reported kinds.
Site rust_site(TSNode node, TextProbe& source) {
  auto kind = node_kind(node);
  bool call = kind == "call_expression" || kind == "method_call_expression";
  if (call || kind == "macro_invocation") {
    auto t = node_text_view(node, source);
    if (contains(t, "tokio::spawn(")) return site(K::Spawn, "rust.tokio_spawn");
    if (contains(t, "std::thread::spawn(")) return site(K::ThreadSpawn, "rust.thread_spawn");
    if (contains(t, "channel(")) return site(K::Channel, "rust.channel");
    // Lock methods are looked for only in calls, so a macro that merely mentions .lock( in its
    // arguments is not reported as taking a lock.
    if (call && contains_any(t, {".lock(", ".read(", ".write("})) return site(K::LockAcquire, "rust.lock");
    return std::nullopt;
  }
  if (kind == "await_expression") {
    auto t = node_text_view(node, source);
    // Awaiting a lock keeps the kind Await and differs only in its id. The .lock() call inside is
    // a node of its own and gets its own rust.lock site during a walk.
    if (contains_any(t, {".lock().await", ".read().await", ".write().await"})) return site(K::Await, "rust.await_lock");
    return site(K::Await, "rust.await");
  }
  return std::nullopt;
}

// Tests run from the lock to the thread and the first match decides, as in rust_site.
Site python_site(TSNode node, TextProbe& source) {
  auto kind = node_kind(node);
  if (kind == "call") {
    auto t = node_text_view(node, source);
    if (contains(t, ".acquire(")) return site(K::LockAcquire, "python.lock_acquire");
    if (contains_any(t, {"asyncio.Queue(", "queue.Queue("})) return site(K::Channel, "python.queue_channel");
    if (contains(t, "asyncio.create_task(")) return site(K::Spawn, "python.create_task");
    if (contains(t, "threading.Thread(")) return site(K::ThreadSpawn, "python.thread");
    return std::nullopt;
  }
  // The await keyword token shares the kind name of the await expression;
  // only the expression is a site, or every await would count twice.
  if (kind == "await" && ts_node_is_named(node)) return site(K::Await, "python.await");
  return std::nullopt;
}

Site typescript_site(TSNode node, TextProbe& source) {
  auto kind = node_kind(node);
  if (kind == "arrow_function" || kind == "method_definition" || kind == "function_declaration") {
    auto t = node_text_view(node, source);
    // Every "= async " holds " async ": one search answers for both.
    if (trim_start(t).starts_with("async ") || holds(t, " async ", 3))
      return site(K::AsyncFunction, "typescript.async_function");
    return std::nullopt;
  }
  if (kind == "new_expression") {
    auto t = node_text_view(node, source);
    // A substring test, so SharedWorker( matches as well as Worker(.
    if (holds(t, "Worker(", 0)) return site(K::ThreadSpawn, "typescript.worker");
    if (holds(t, "BroadcastChannel(", 0) || holds(t, "MessageChannel(", 0))
      return site(K::Channel, "typescript.channel");
    return std::nullopt;
  }
  if (kind == "call_expression") {
    auto t = node_text_view(node, source);
    if (holds(t, ".lock(", 4) || holds(t, ".acquire(", 3)) return site(K::LockAcquire, "typescript.lock");
    if (holds(t, "setTimeout(", 3) || holds(t, "queueMicrotask(", 0)) return site(K::Spawn, "typescript.task_spawn");
    return std::nullopt;
  }
  if (kind == "await_expression") return site(K::Await, "typescript.await");
  return std::nullopt;
}

// Declarations are matched by the type names in their text, calls by the function name. Atomics
// and mutexes share the kind LockAcquire with real lock guards; the id tells them apart.
Site cpp_site(TSNode node, TextProbe& source) {
  auto kind = node_kind(node);
  if (kind == "declaration" || kind == "init_declarator" || kind == "field_declaration") {
    auto t = node_text_view(node, source);
    // Has to come before the std::mutex test: std::lock_guard<std::mutex> g(m) contains both names
    // and should be reported as cpp.lock_guard.
    if (holds(t, "std::lock_guard", 8) || holds(t, "std::unique_lock", 8))
      return site(K::LockAcquire, "cpp.lock_guard");
    if (holds(t, "std::thread", 6)) return site(K::ThreadSpawn, "cpp.thread");
    if (holds(t, "std::atomic", 8)) return site(K::LockAcquire, "cpp.atomic");
    if (holds(t, "std::mutex", 9)) return site(K::LockAcquire, "cpp.mutex");
    return std::nullopt;
  }
  if (kind == "call_expression") {
    auto t = node_text_view(node, source);
    if (holds(t, ".lock(", 4)) return site(K::LockAcquire, "cpp.lock");
    if (holds(t, "std::async(", 7)) return site(K::Spawn, "cpp.async");
    if (holds(t, "pthread_create(", 7)) return site(K::ThreadSpawn, "cpp.pthread_create");
    return std::nullopt;
  }
  if (kind == "co_await_expression") return site(K::Await, "cpp.co_await");
  return std::nullopt;
}

Site swift_site(TSNode node, TextProbe& source) {
  auto kind = node_kind(node);
  if (kind == "call_expression") {
    auto t = node_text_view(node, source);
    // Task must open the text, so a call such as MyTask( is not taken for one, whereas
    // Task.detached( may stand anywhere in it.
    if ((t.size() >= 5 && t.starts_with("Task(")) || (t.size() >= 6 && t.starts_with("Task {")) ||
        contains(t, "Task.detached("))
      return site(K::Spawn, "swift.task");
    // Two separate searches, because the queue is named in between, as in DispatchQueue.main.async
    // or DispatchQueue.global().async.
    if (contains(t, "DispatchQueue.") && contains(t, ".async")) return site(K::Spawn, "swift.dispatch");
    return std::nullopt;
  }
  // An actor arrives as a class_declaration and is recognized by its "actor" child; ordinary
  // classes give no site.
  if (kind == "class_declaration") {
    if (has_child_of_kind(node, "actor")) return site(K::LockAcquire, "swift.actor");
    return std::nullopt;
  }
  if (kind == "await_expression") return site(K::Await, "swift.await");
  return std::nullopt;
}

Site go_concurrency_site(TSNode node, TextProbe& source) {
  auto kind = node_kind(node);
  if (kind == "go_statement") return site(K::Spawn, "go.go_statement");
  if (kind == "channel_type" || kind == "send_statement" || kind == "receive_statement")
    return site(K::Channel, "go.channel");
  if (kind == "call_expression") {
    auto t = node_text_view(node, source);
    if (contains_any(t, {".Lock(", ".RLock("})) return site(K::LockAcquire, "go.lock");
    if (contains(t, "make(chan ")) return site(K::Channel, "go.channel_make");
    // Tried last, since it judges only by method name and receiver and would accept any type with
    // such a method.
    if (is_waitgroup_call(t)) return site(K::LockAcquire, "go.waitgroup");
  }
  return std::nullopt;
}

}  // namespace

// True when the text before the first .Add(, .Done( or .Wait( is a plain identifier. "wg.Done()"
// has the receiver "wg" and passes; "s.wg.Add(1)" has "s.wg", whose dot fails, and the next marker
// is tried. An empty receiver passes, as the loop finds nothing to reject.
bool is_waitgroup_call(std::string_view text) {
  for (std::string_view marker : {".Add(", ".Done(", ".Wait("}) {
    auto at = text.find(marker);
    if (at == std::string_view::npos) continue;
    std::string_view receiver = text.substr(0, at);
    bool plain = true;
    std::size_t pos = 0;
    while (pos < receiver.size() && plain) {
      // decode_utf8 moves pos forward, which is what ends the loop; whole code points are judged,
      // not single bytes.
      char32_t c = decode_utf8(receiver, pos);
      plain = c == '_' || is_alphanumeric(c);
    }
    if (plain) return true;
  }
  return false;
}

namespace {
Site classify(TSNode node, TextProbe& source, std::string_view extension) {
  switch (lang_group(extension)) {
    case LangGroup::Rust: return rust_site(node, source);
    case LangGroup::Python: return python_site(node, source);
    case LangGroup::TypeScript: return typescript_site(node, source);
    case LangGroup::Cpp: return cpp_site(node, source);
    case LangGroup::Swift: return swift_site(node, source);
    case LangGroup::Go: return go_concurrency_site(node, source);
    case LangGroup::None: break;
  }
  return std::nullopt;
}
}  // namespace

// Classifies a single node and builds a probe just for it. For a whole tree,
// collect_concurrency_sites shares one probe among all nodes. The node must come from a tree
// parsed from this source.
std::optional<std::pair<ConcurrencySiteKind, std::string_view>> concurrency_sites_for_call(
    TSNode node, std::string_view source, std::string_view extension) {
  TextProbe probe(source);
  return classify(node, probe, extension);
}

namespace {
// Every kind typescript_site looks at.
constexpr std::string_view kTypeScriptSiteKinds[] = {"arrow_function",  "method_definition", "function_declaration",
                                                     "new_expression",  "call_expression",   "await_expression"};
// Every kind cpp_site looks at.
constexpr std::string_view kCppSiteKinds[] = {"declaration", "init_declarator", "field_declaration", "call_expression",
                                              "co_await_expression"};
}  // namespace

// Null means there is no filter for the group and its nodes must all be classified, not that it
// has no sites. The kind arrays must list each kind their classifier tests, since
// concurrency_site_step drops other nodes before classification.
const std::vector<bool>* concurrency_site_symbols(const TSLanguage* language, LangGroup group) {
  if (group == LangGroup::TypeScript) return &symbols_of_kinds(language, kTypeScriptSiteKinds);
  if (group == LangGroup::Cpp) return &symbols_of_kinds(language, kCppSiteKinds);
  return nullptr;
}

void concurrency_site_step(TSNode node, TextProbe& source, std::string_view extension,
                           const std::vector<FunctionDef>& functions, std::vector<ConcurrencySite>& out) {
  if (const LangGroup group = lang_group(extension); group == LangGroup::TypeScript || group == LangGroup::Cpp) {
    // Remembers the last symbol table per thread, as neighbouring nodes of a walk share language
    // and group. The first call cannot match: known_group starts as None and this branch runs only
    // for TypeScript or Cpp, so site_symbols is set before it is dereferenced.
    thread_local const TSLanguage* known_language = nullptr;
    thread_local LangGroup known_group = LangGroup::None;
    thread_local const std::vector<bool>* site_symbols = nullptr;
    if (const TSLanguage* language = ts_tree_language(node.tree); language != known_language || group != known_group) {
      site_symbols = group == LangGroup::TypeScript ? &symbols_of_kinds(language, kTypeScriptSiteKinds)
                                                    : &symbols_of_kinds(language, kCppSiteKinds);
      known_language = language;
      known_group = group;
    }
    if (listed_kind_outside(node, *site_symbols)) return;
  }
  auto found = classify(node, source, extension);
  if (!found) return;
  ConcurrencySite record;
  record.fact_id = std::string(found->second);
  record.start_byte = ts_node_start_byte(node);
  record.end_byte = ts_node_end_byte(node);
  record.start_line = start_line(node);
  record.end_line = end_line(node);
  record.kind = found->first;
  for (const auto& function : functions) {
    if (function.location.start_line <= record.start_line && function.location.end_line >= record.end_line) {
      record.function = function.name;
      break;
    }
  }
  out.push_back(std::move(record));
}

void collect_concurrency_sites(TSNode root, std::string_view source, std::string_view extension,
                               const std::vector<FunctionDef>& functions, std::vector<ConcurrencySite>& out) {
  // Leaves before the probe is built or the tree walked, since classify would find nothing for
  // this group.
  if (lang_group(extension) == LangGroup::None) return;
  TextProbe probe(source);
  walk_preorder(root, [&](TSNode node, std::uint32_t) {
    concurrency_site_step(node, probe, extension, functions, out);
    // Returned even after a match, so that sites nested inside another site are visited too.
    return true;
  });
}

// Works from metadata alone, without a node, so it applies to any language whose extraction sets
// "async" to exactly "true"; a missing key or another value gives nullopt. The range covers the
// whole function, and the caller decides whether to add the site to its list.
std::optional<ConcurrencySite> async_function_site(const FunctionDef& function) {
  auto it = function.metadata.find("async");
  if (it == function.metadata.end() || it->second != "true") return std::nullopt;
  ConcurrencySite site;
  site.fact_id = "shared.async_function";
  site.function = function.name;
  site.start_byte = function.location.start_byte;
  site.end_byte = function.location.end_byte;
  site.start_line = function.location.start_line;
  site.end_line = function.location.end_line;
  site.kind = ConcurrencySiteKind::AsyncFunction;
  return site;
}

}  // namespace varn_ast
