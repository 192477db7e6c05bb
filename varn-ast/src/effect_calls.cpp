// Calls with an effect outside the program, recognised from receiver and
// method texts alone.
#include "varn_ast/stages.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {

namespace {

bool one_of(std::string_view text, std::initializer_list<std::string_view> list) {
  for (auto entry : list)
    if (text == entry) return true;
  return false;
}

}  // namespace

// Needs both an exact method name and a telling receiver: "get" on "axios" is Network, while "get"
// on "cache" gives nothing. The branches run in order and the first full match sets the kind; a
// method whose receiver does not fit goes on to the later branches. The first check also guards
// the dereference of the receiver below.
std::optional<EffectCall> classify_effect_call(const TestContext& context, const CallSite& site) {
  if (site.kind != 0 || !site.qualified || !site.receiver) return std::nullopt;
  const std::string& r = *site.receiver;
  const std::string& m = site.callee;
  std::optional<EffectKind> kind;
  // The method names first: a few exact comparisons settle most calls,
  // before any search through the receiver's text.
  if (one_of(m, {"write", "create", "remove", "rename", "write_all", "remove_dir", "remove_file"}) &&
      contains_any(r, {"std::fs", "std::filesystem", "fs", "pathlib", "os."}))
    kind = EffectKind::Filesystem;
  else if (one_of(m, {"query", "execute", "query_one", "query_row"}) &&
           contains_any(r, {"sqlx", "diesel", "rusqlite", "database/sql", "sqlite", "psycopg"}))
    kind = EffectKind::Database;
  else if (one_of(m, {"get", "put", "Get", "Put", "post", "send", "Post", "delete", "Delete", "request", "dataTask"}) &&
           contains_any(r, {"reqwest", "requests", "urllib", "net/http", "http", "axios", "URLSession"}))
    kind = EffectKind::Network;
  else if (one_of(m, {"run", "call", "exec", "spawn", "output"}) &&
           contains_any(r, {"std::process", "subprocess", "os/exec", "child_process"}))
    kind = EffectKind::Process;
  else if (one_of(m, {"set", "setItem", "removeItem", "removeObject"}) && contains_any(r, {"localStorage", "UserDefaults"}))
    kind = EffectKind::Persistence;
  else if (one_of(m, {"println", "error", "log"}) && contains_any(r, {"console", "std::io"}))
    kind = EffectKind::Other;
  if (!kind) return std::nullopt;
  bool in_test = context.is_test_file;
  if (!in_test && context.test_regions) {
    for (const auto& region : *context.test_regions)
      if (region.start_line <= site.span.start_line && site.span.end_line <= region.end_line) in_test = true;
  }
  // The receiver's text is stored with the call, so a reader of the result can see what the kind
  // was based on.
  return EffectCall{site.callee, site.caller, r, site.span, in_test, *kind};
}

}  // namespace varn_ast
