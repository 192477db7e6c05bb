// Integration and entry-point detection: behaviour, coupling and surface
// tags, and role words for files the taxonomy does not describe.
#include <algorithm>
#include <set>

#include "core/utf8.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/taxonomy.hpp"
#include "varn_ast/text.hpp"
#include "needle_set.hpp"

namespace varn_ast {

namespace {

// Turns a file's parsed facts, imports and text into behaviour, coupling, surface and role tags.
// function_behavior_tags judges one function by the error and concurrency sites in its byte range,
// its metadata and a search of its body. detect_integrations starts from the project taxonomy's
// answer, merges the functions' tags into file-wide ones, adds surfaces seen in imports or text,
// and guesses roles from counts only when neither taxonomy nor marker line gives one.
std::string_view error_kind_tag(ErrorSiteKind kind) {
  switch (kind) {
    case ErrorSiteKind::PanicOnError: return "panic-on-error";
    case ErrorSiteKind::SwallowedError: return "swallows-errors";
    case ErrorSiteKind::PropagatedError: return "propagates-errors";
    case ErrorSiteKind::ExplicitRecover: return "explicit-recover";
    case ErrorSiteKind::LoggedAndContinued: return "logs-and-continues";
    case ErrorSiteKind::ReturnedNil: return "returns-nil-on-error";
  }
  // A kind without a case gives an empty view, which function_behavior_tags would store as an
  // empty tag.
  return {};
}

std::string_view concurrency_kind_tag(ConcurrencySiteKind kind) {
  switch (kind) {
    case ConcurrencySiteKind::AsyncFunction:
    case ConcurrencySiteKind::Await: return "async";
    case ConcurrencySiteKind::LockAcquire:
    case ConcurrencySiteKind::Channel: return "sync-primitives";
    case ConcurrencySiteKind::Spawn:
    case ConcurrencySiteKind::ThreadSpawn: return "spawns-worker";
  }
  return {};
}

// What a function's lower-cased body is searched for, by the tag each
// group gives.
enum : std::uint32_t {
  // Each value is the bit of one list in body_needles, in the same order: the first list sets 1,
  // the second 2, the third 4.
  kPersistsNeedles = 1,
  kHttpHandlerNeedles = 2,
  kDatabaseNeedles = 4,
  kTemplateNeedles = 8,
  kExternalApiNeedles = 16,
};
const NeedleSet& body_needles() {
  // The needles are in lower case because the body is lowered before the search; one with a
  // capital could never match.
  static const NeedleSet needles{
      {"std::fs::", "fs::", ".open(", "open(", "writefile(", "readfile(", "os.open(", "os.create(", "pathlib.",
       "file(", "fopen(", "ifstream", "ofstream"},
      {"dispatch_request(", "http_method_funcs", "@app.route", "#[get(", "#[post(", "#[put(", "#[delete(",
       "#[patch(", "#[route(", "http.responsewriter", "servehttp(", "http.handlefunc(", "http.handle("},
      {"cursor.execute(", "cursor.fetchone(", "cursor.fetchall(", "session.commit(", "session.add(",
       "session.flush(", "conn.execute(", "db.execute(", "txn.commit(", "transaction.commit("},
      {"render_template(", "render_template_string(", ".render(", "template.render(", "env.get_template(",
       "jinja2.template", "templatenotfound"},
      {"http.request(", "https.request(", "http.get(", "https.get(", "requests.get(", "requests.post(",
       "requests.request(", "httpx.get(", "httpx.post(", "httpx.request(", "axios.get(", "axios.post(",
       "axios.request(", "fetch(", "client.get(", "client.post(", "client.request("}};
  return needles;
}

// What a whole file's text is searched for (case kept), by what each group
// tells.
enum : std::uint32_t {
  kTemplateText = 1,
  kClientCallText = 2,
  kRouteText = 4,
  kControllerText = 8,
  kRoleMarkerText = 16,
};
const NeedleSet& source_needles() {
  // Case is kept here. The last list must hold the same marker declared_role looks for, since a
  // file without it is never given to that function.
  static const NeedleSet needles{
      {"TemplateNotFound", "render_template", "render_template_string"},
      {"http.request(", "https.request(", "http.get("},
      {"dispatch_request", "http_method_funcs", "#[get(", "#[post(", "#[put(", "#[delete(", "#[patch(", "#[route(",
       "@app.route", "addRoute(", "#addRoute("},
      {"dispatch_request", "dispatch(", "route(", "handle_request", "handler(", "as_view("},
      {"quorl:role:"}};
  return needles;
}

void add_word(std::vector<std::string>& roles, std::string_view word) {
  if (std::find(roles.begin(), roles.end(), word) == roles.end()) roles.emplace_back(word);
}

std::string_view file_name(std::string_view path) {
  auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view file_stem(std::string_view name) {
  if (name == "..") return name;
  auto dot = name.rfind('.');
  // A leading dot starts a name, not an extension: ".env" stays whole, while "a.test.ts" loses
  // only its last part and gives "a.test".
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The first comment line with a role that is not blank wins: "# quorl:role: Model" loses its "#",
// then the 11 bytes of the marker, and gives "model".
std::optional<std::string> declared_role(std::string_view source) {
  for (auto line : split_lines(source)) {
    auto text = trim(line);
    if (text.starts_with("//")) text.remove_prefix(2);
    else if (text.starts_with("#")) text.remove_prefix(1);
    else if (text.starts_with("--")) text.remove_prefix(2);
    else if (text.starts_with("*")) text.remove_prefix(1);
    else continue;
    text = trim(text);
    if (!text.starts_with("quorl:role:")) continue;
    std::string role = to_lower(trim(text.substr(11)));
    if (!role.empty()) return role;
  }
  return std::nullopt;
}

bool is_test_file_name(std::string_view path) {
  std::string_view name = file_name(path);
  if (!core::is_valid_utf8(name)) name = {};
  std::string_view stem = file_stem(name);
  if (stem == "tests" || stem.ends_with("_test") || stem.ends_with("_tests") || stem.starts_with("test_")) return true;
  // The stem of "a.test.ts" is "a.test", which the stem patterns miss, so these are matched on the
  // full name.
  for (std::string_view suffix : {".test.ts", ".test.js", ".spec.ts", ".spec.js", ".test-d.ts"})
    if (name.ends_with(suffix)) return true;
  return false;
}

}  // namespace

FunctionBehavior function_behavior_tags(const FunctionDef& function, std::string_view source,
                                        const std::vector<ErrorSite>& error_sites,
                                        const std::vector<ConcurrencySite>& concurrency_sites) {
  std::string_view body;
  std::size_t start = function.location.start_byte, end = function.location.end_byte;
  // A range that runs past the text, is reversed or cuts a UTF-8 character leaves the body empty;
  // then only the sites and metadata can give behaviours.
  if (end <= source.size() && start <= end && is_char_boundary(source, start) && is_char_boundary(source, end))
    body = source.substr(start, end - start);
  std::set<std::string> behaviors;
  for (const auto& site : error_sites)
    if (site.start_byte >= start && site.end_byte <= end) behaviors.emplace(error_kind_tag(site.kind));
  for (const auto& site : concurrency_sites)
    if (site.start_byte >= start && site.end_byte <= end) behaviors.emplace(concurrency_kind_tag(site.kind));
  const NeedleSet& needles = body_needles();
  std::uint32_t found = 0;
  // An answer of zero groups is still an answer: the optional is tested, not its value. Without
  // one, the body is lowered and searched again.
  if (auto ascii = needles.groups_in_ascii_lowered(body)) found = *ascii;
  else found = needles.groups_in(to_lower(body));
  if (found & kPersistsNeedles) behaviors.insert("persists");
  if (auto it = function.metadata.find("receiver_kind"); it != function.metadata.end() && it->second == "pointer")
    behaviors.insert("mutates");
  // Runs after all behaviours are in, since it reads them. Tags outside this list, such as "async"
  // or "propagates-errors", leave the function "pure-computation", and surfaces play no part.
  bool side_effecting = false;
  for (std::string_view tag :
       {"mutates", "persists", "spawns-worker", "panic-on-error", "sync-primitives", "logs-and-continues"})
    side_effecting = side_effecting || behaviors.contains(std::string(tag));
  std::set<std::string> surfaces;
  if (found & kHttpHandlerNeedles) surfaces.insert("http-handler");
  if (found & kDatabaseNeedles) surfaces.insert("database");
  if (found & kTemplateNeedles) surfaces.insert("template");
  if (found & kExternalApiNeedles) surfaces.insert("external-api");
  // The coupling list gets exactly one entry, which detect_integrations relies on when it reads
  // front().
  return FunctionBehavior{function.name,
                          {behaviors.begin(), behaviors.end()},
                          {side_effecting ? "side-effecting" : "pure-computation"},
                          {surfaces.begin(), surfaces.end()},
                          function.location};
}

namespace {

std::vector<FunctionBehavior> function_behaviors_of(const FileFacts& facts, std::string_view source) {
  std::vector<FunctionBehavior> out;
  out.reserve(facts.functions.size());
  for (const auto& function : facts.functions)
    out.push_back(function_behavior_tags(function, source, facts.error_sites, facts.concurrency_sites));
  return out;
}

}  // namespace

std::vector<FunctionBehavior> classify_function_behaviors(std::string_view path, std::string_view source) {
  return function_behaviors_of(file_facts(path, source), source);
}

namespace {
const NeedleSet& config_word_needles() {
  // "configuration" is left out because a name holding it also holds "config".
  static const NeedleSet needles{{"prefs", "config", "settings", "preferences"}};
  return needles;
}
}  // namespace

// Splits a name into parts and accepts it when the whole name or its first part is a configuration
// word, or its last part is and the first is no verb. "ConfigLoader" and "app_settings" pass;
// "load_config" and "my_config_file" fail.
bool passes_config_name_test(std::string_view word) {
  static constexpr std::string_view kWords[] = {"prefs", "config", "settings", "preferences", "configuration"};
  auto is_config_word = [](std::string_view w) {
    return std::find(std::begin(kWords), std::end(kWords), w) != std::end(kWords);
  };
  // Every way to pass names a configuration word, so an ASCII name holding
  // none of them, in any case, cannot.
  if (auto found = config_word_needles().groups_in_ascii_lowered(word); found && *found == 0) return false;
  if (is_config_word(to_lower(word))) return true;
  std::vector<std::string> parts;
  std::string current;
  char32_t previous = 0;
  std::size_t pos = 0;
  while (pos < word.size()) {
    std::size_t start = pos;
    char32_t c = decode_utf8(word, pos);
    if (c == '_' || c == '-') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
      previous = c;
      continue;
    }
    // A part ends only where an upper-case letter follows a lower-case one: "getConfig" gives
    // "get" and "config", but "HTTPConfig" stays one part, "httpconfig".
    if (is_uppercase(c) && is_lowercase(previous) && !current.empty()) {
      parts.push_back(std::move(current));
      current.clear();
    }
    if (c >= 'A' && c <= 'Z') current.push_back(static_cast<char>(c - 'A' + 'a'));
    else current.append(word.substr(start, pos - start));
    previous = c;
  }
  if (!current.empty()) parts.push_back(std::move(current));
  if (parts.empty()) return false;
  if (is_config_word(parts.front())) return true;
  static constexpr std::string_view kVerbs[] = {
      "get",    "set",     "add",      "run",     "make",      "load",      "save",    "read",    "send",
      "init",   "merge",   "build",    "parse",   "write",     "fetch",     "check",   "create",  "update",
      "delete", "remove",  "insert",   "handle",  "format",    "render",    "reject",  "process", "convert",
      "execute", "compute", "accepts", "resolve", "validate", "transform", "calculate", "initialize"};
  bool verb = std::find(std::begin(kVerbs), std::end(kVerbs), parts.front()) != std::end(kVerbs);
  return parts.size() >= 2 && is_config_word(parts.back()) && !verb;
}

IntegrationFacts detect_integrations(const ProjectTaxonomy& taxonomy, std::string_view path, std::string_view source,
                                     const FileContext& context) {
  return detect_integrations(taxonomy, path, source, file_facts(path, source), context);
}

// The file facts must come from this same source, because their byte ranges cut the function
// bodies out of it. Roles given by the taxonomy are kept; the other tags are set anew.
IntegrationFacts detect_integrations(const ProjectTaxonomy& taxonomy, std::string_view path, std::string_view source,
                                     const FileFacts& file, const FileContext& context) {
  IntegrationFacts facts = apply_project_taxonomy(taxonomy, context);
  const auto& statics = file.statics;
  auto functions = function_behaviors_of(file, source);
  auto state = state_ownership_tags(statics);

  std::set<std::string> behaviors(state.begin(), state.end());
  for (const auto& f : functions) behaviors.insert(f.behaviors.begin(), f.behaviors.end());
  facts.behaviors.assign(behaviors.begin(), behaviors.end());

  bool owns_state = std::find(state.begin(), state.end(), "owns-state") != state.end();
  // Owning state outweighs the functions' own coupling. Otherwise the file can carry both
  // "side-effecting" and "pure-computation", or neither when it has no functions.
  if (owns_state) {
    facts.coupling = {"side-effecting"};
  } else {
    std::set<std::string> coupling;
    for (const auto& f : functions) coupling.insert(f.coupling.begin(), f.coupling.end());
    facts.coupling.assign(coupling.begin(), coupling.end());
  }

  std::set<std::string> surfaces;
  for (const auto& f : functions) surfaces.insert(f.surfaces.begin(), f.surfaces.end());
  // The file's text is read once, when the first question about it comes.
  std::optional<std::uint32_t> text_groups;
  auto text_has = [&](std::uint32_t group) {
    if (!text_groups) text_groups = source_needles().groups_in(source);
    return (*text_groups & group) != 0;
  };
  auto names = [&](std::initializer_list<std::string_view> modules) {
    return any_import_matches_prefix(context.imports, std::vector<std::string_view>(modules));
  };
  if (names({"jinja2", "mako", "handlebars", "mustache", "ejs", "liquid", "askama", "tera", "minijinja"}) ||
      text_has(kTemplateText))
    surfaces.insert("template");
  // An http or https import alone is not enough, as servers import those too; a client call must
  // also appear in the text.
  if (names({"requests", "httpx", "aiohttp", "follow-redirects", "node-fetch", "got", "superagent", "reqwest", "ureq",
             "isomorphic-fetch"}) ||
      (names({"http", "https"}) && text_has(kClientCallText)))
    surfaces.insert("external-api");
  if (names({"sqlalchemy", "database/sql", "diesel", "sea_orm", "sea-orm", "mongodb", "mongoose", "prisma", "sqlite3",
             "psycopg", "psycopg2", "mysql", "redis"}))
    surfaces.insert("database");
  bool route_annotation = false;
  for (const auto& annotation : context.annotations) {
    std::string lowered = to_lower(annotation);
    if (contains_any(lowered, {"route", "getmapping", "postmapping", "requestmapping"})) route_annotation = true;
  }
  if (names({"flask", "fastapi", "django.views", "django.http", "express", "hono", "actix-web", "actix_web", "axum",
             "rocket", "gin", "echo", "koa", "restify"}) ||
      route_annotation ||
      text_has(kRouteText))
    surfaces.insert("http-handler");
  facts.surfaces.assign(surfaces.begin(), surfaces.end());

  // The taxonomy's roles win, then a declared one, then the guesses. A test file gets no guessed
  // role. If the marker occurs only outside comment lines, declared_role finds nothing and
  // guessing goes on.
  if (facts.roles.empty()) {
    // A role is declared on a line holding the marker.
    if (auto role = text_has(kRoleMarkerText) ? declared_role(source) : std::nullopt) {
      facts.roles = {*role};
    } else if (!is_test_file_name(path)) {
      const auto& types = file.types;
      std::string_view name = file_name(path);
      if (!core::is_valid_utf8(name)) name = {};
      std::string_view stem = file_stem(name);
      // n counts functions, L types, S types with fields, M methods over all types, P pure
      // functions, E exports and K statics.
      std::uint64_t n = functions.size(), L = types.size(), S = 0, M = 0, P = 0, E = context.export_names.size(),
                    K = statics.size();
      for (const auto& t : types) {
        S += t.field_count != 0;
        M += t.method_count;
      }
      for (const auto& f : functions) P += f.coupling.front() == "pure-computation";
      std::optional<std::uint64_t> call_count;
      auto C = [&] {
        if (!call_count) call_count = file.calls.sites.size();
        return *call_count;
      };
      std::vector<std::string> roles;
      if ((stem == "main" || stem == "app" || stem == "cli" || stem == "server") && n >= 2) add_word(roles, "controller");
      bool config = false;
      for (const auto& t : types) config = config || passes_config_name_test(t.name);
      for (const auto& e : context.export_names) config = config || passes_config_name_test(e);
      config = config || passes_config_name_test(strip_prefix_all(stem, "_"));
      if (!config && names({"os", "std::env", "dotenv", "env", "config"})) {
        int hits = 0;
        // Counts which of the four texts occur, not how often. One std::env::var( call contains
        // both the third and the fourth and so reaches 2, while os.environ alone stays at 1.
        for (std::string_view text : {"os.environ", "getenv(", "std::env::var", "env::var("}) hits += contains(source, text);
        config = hits >= 2;
      }
      if (config) add_word(roles, "config");
      // Few functions per type means a model. With L = 3, up to 6 functions pass, or 12 if a type
      // has fields; with L = 4 and M = 10, up to 20 pass.
      if (n > 0 && L > 0 && M > 0 && (n <= 2 * L || (S > 0 && n <= 4 * L) || (L >= 4 && n <= 2 * M)))
        add_word(roles, "model");
      // Also covers a lone type with fields but no methods, which the rule above refuses.
      if (L == 1 && S > 0 && n < 5) add_word(roles, "model");
      if (n == 0 && L > 0) add_word(roles, "model");
      // Half or more of the functions must be pure: of 5, 3 pass (6 >= 5) and 2 do not (4 < 5). A
      // single function counts only in a file without types.
      if (S == 0 && ((n >= 2 && 2 * P >= n) || (n == 1 && L == 0 && P == 1))) add_word(roles, "utility");
      // Calls matter only in the second branch: with L = 2, n = 4 and a type with fields, up to 10
      // are allowed.
      if (L >= 3 && L > n) {
        add_word(roles, "model");
      } else if (S > 0 && 2 * L >= std::max<std::uint64_t>(n, 1) && C() <= 5 * L) {
        add_word(roles, "model");
      }
      if (text_has(kControllerText))
        add_word(roles, "controller");
      // Three ways to be heavy in functions: 8 functions to 2 types pass the first test, while 7
      // to 2 need the third, with at least 3 exports.
      if ((n >= 8 && n >= 4 * L) || (n >= 3 && L <= 1 && K == 0 && E >= 2) || (n > 5 && n > 3 * L && E >= 3))
        add_word(roles, "utility");
      if (L > 0 && S > 0 && 3 * L >= n) add_word(roles, "model");
      if (L == 1 && M >= 6 && C() >= 2 * M + 4) add_word(roles, "controller");
      if (n >= 2 && C() > 5 * n) add_word(roles, "controller");
      facts.roles = std::move(roles);
    }
  }
  // The move comes last because the counts and tags above still read functions.
  facts.function_behaviors = std::move(functions);
  return facts;
}

}  // namespace varn_ast
