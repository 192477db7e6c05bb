// Loading, merging and applying the project taxonomy.
#include "core/utf8.hpp"
#include "varn_ast/taxonomy.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <core/fs.hpp>
#include <yaml-cpp/yaml.h>

#include "regex.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {

namespace {

// The GitHub REST API host, dots escaped, or the repository path segment.
constexpr const char* kGithubPattern = R"(api\.github\.com|/repos/)";
constexpr const char* kWindowsRegistryPackage = "golang.org/x/sys/windows/registry";

// The weight depends on which kinds of condition are present, not on how many strings each holds:
// exports add 1, parameter types 2, annotations 3. Exports plus parameter types thus tie with
// annotations alone at 3, and a rule without conditions weighs 0.
std::uint8_t role_weight(const TaxonomyRoleRule& rule) {
  return static_cast<std::uint8_t>((rule.exports_contain.empty() ? 0 : 1) + (rule.param_type_contains.empty() ? 0 : 2) +
                                   (rule.annotation_contains.empty() ? 0 : 3));
}

// Doubles as the next order number. It spans all three lists, and the add functions only append,
// so numbers rise in the order the rules were added.
std::uint64_t rule_count(const ProjectTaxonomy& t) { return t.roles.size() + t.domains.size() + t.mechanisms.size(); }

void add_role(ProjectTaxonomy& t, std::string badge, std::vector<std::string> exports, std::vector<std::string> params,
              std::vector<std::string> annotations) {
  TaxonomyRoleRule rule{std::move(badge), std::move(exports), std::move(params), std::move(annotations),
                        rule_count(t), 0};
  // The weight is computed from the finished rule, because the lists passed in have been moved
  // into it by now.
  rule.weight = role_weight(rule);
  t.roles.push_back(std::move(rule));
}

// Compiles the pattern before anything is moved or appended, so a failure leaves the taxonomy
// unchanged and uses up no order number. With null warnings the rule is skipped silently.
bool add_domain(ProjectTaxonomy& t, std::string badge, std::string pattern, std::vector<std::string>* warnings) {
  std::shared_ptr<const re2::RE2> compiled = compile_unicode_pattern(pattern);
  if (!compiled) {
    if (warnings) warnings->push_back("lorvex-taxonomy.yaml: domain rule \"" + badge +
                                      "\" skipped: its string_pattern does not compile");
    return false;
  }
  t.domains.push_back(TaxonomyPatternRule{std::move(badge), std::move(pattern), rule_count(t), 3, std::move(compiled)});
  return true;
}

void add_mechanism(ProjectTaxonomy& t, std::string badge, std::string prefix) {
  t.mechanisms.push_back(TaxonomyPatternRule{std::move(badge), std::move(prefix), rule_count(t), 1, nullptr});
}

// --- reading the YAML file ---

struct ParseFailure {};

// Holds the file's rules apart from the taxonomy until the whole file has been read, so a failure
// halfway adds none of them. Each pair is the badge, then the pattern or prefix.
struct FileRules {
  struct Role {
    std::string badge;
    std::vector<std::string> exports, params, annotations;
  };
  std::vector<Role> roles;
  std::vector<std::pair<std::string, std::string>> domains;
  std::vector<std::pair<std::string, std::string>> mechanisms;
};

// The tag "?" marks a plain scalar, so a key with no value counts as empty, while a quoted "" is a
// real string and does not.
bool is_empty_plain_scalar(const YAML::Node& node) {
  return node.IsNull() || (node.IsScalar() && node.Tag() == "?" && node.Scalar().empty());
}

// Counts nodes with aliases expanded, refusing once the cap is passed: a
// few lines of nested aliases can otherwise stand for billions of nodes.
void count_nodes(const YAML::Node& root, std::size_t& budget) {
  std::vector<YAML::Node> stack{root};
  while (!stack.empty()) {
    YAML::Node node = stack.back();
    stack.pop_back();
    // Tested before the decrement, so a budget of N lets exactly N nodes through and the unsigned
    // counter cannot wrap.
    if (budget == 0) throw ParseFailure{};
    --budget;
    if (node.IsSequence()) {
      for (const auto& child : node) stack.push_back(child);
    } else if (node.IsMap()) {
      for (const auto& pair : node) {
        stack.push_back(pair.first);
        stack.push_back(pair.second);
      }
    }
  }
}

// A repeated key, such as two badge entries in one rule, refuses the whole file. Keys that are not
// scalars are passed over, as get_key cannot match them either.
void check_unique_keys(const YAML::Node& map) {
  std::set<std::string> keys;
  for (const auto& pair : map) {
    if (!pair.first.IsScalar()) continue;
    if (!keys.insert(pair.first.Scalar()).second) throw ParseFailure{};
  }
}

// Keys are matched exactly; the first match is the value (duplicates were
// refused above).
std::optional<YAML::Node> get_key(const YAML::Node& map, std::string_view key) {
  for (const auto& pair : map)
    if (pair.first.IsScalar() && pair.first.Scalar() == key) return pair.second;
  return std::nullopt;
}

std::string read_string(const YAML::Node& node) {
  if (!node.IsScalar()) throw ParseFailure{};
  return node.Scalar();
}

// A missing or empty key means no condition, but a lone string such as exports_contain: Install is
// refused, since a list is required.
std::vector<std::string> read_string_list(const std::optional<YAML::Node>& node) {
  std::vector<std::string> out;
  if (!node || is_empty_plain_scalar(*node)) return out;
  if (!node->IsSequence()) throw ParseFailure{};
  for (const auto& item : *node) out.push_back(read_string(item));
  return out;
}

// An absent or empty section yields no rules; otherwise it has to be a list of maps. Keys are
// checked here, before get_key is used on the rule.
std::vector<YAML::Node> read_rule_list(const YAML::Node& top, std::string_view key) {
  std::vector<YAML::Node> rules;
  auto node = get_key(top, key);
  if (!node || is_empty_plain_scalar(*node)) return rules;
  if (!node->IsSequence()) throw ParseFailure{};
  for (const auto& rule : *node) {
    if (!rule.IsMap()) throw ParseFailure{};
    check_unique_keys(rule);
    rules.push_back(rule);
  }
  return rules;
}

std::string required_string(const YAML::Node& rule, std::string_view key) {
  auto node = get_key(rule, key);
  if (!node) throw ParseFailure{};
  return read_string(*node);
}

// Returns nullopt for a file that is refused, and empty FileRules for a document without rules.
// One malformed rule refuses the whole file, while unknown keys are ignored.
std::optional<FileRules> read_taxonomy_file(std::string_view text) {
  try {
    std::vector<YAML::Node> documents = YAML::LoadAll(std::string(text));
    if (documents.size() != 1) return std::nullopt;
    const YAML::Node& top = documents.front();
    std::size_t budget = kTaxonomyMaxNodes;
    // Has to come before the reading below, which follows aliases and copies the strings it finds.
    count_nodes(top, budget);
    FileRules rules;
    if (is_empty_plain_scalar(top)) return rules;
    if (!top.IsMap()) return std::nullopt;
    check_unique_keys(top);
    for (const auto& rule : read_rule_list(top, "role"))
      rules.roles.push_back({required_string(rule, "badge"), read_string_list(get_key(rule, "exports_contain")),
                             read_string_list(get_key(rule, "param_type_contains")),
                             read_string_list(get_key(rule, "annotation_contains"))});
    for (const auto& rule : read_rule_list(top, "domain"))
      rules.domains.emplace_back(required_string(rule, "badge"), required_string(rule, "string_pattern"));
    for (const auto& rule : read_rule_list(top, "mechanism"))
      rules.mechanisms.emplace_back(required_string(rule, "badge"), required_string(rule, "import_prefix"));
    return rules;
  } catch (const ParseFailure&) {
    return std::nullopt;
  } catch (const std::exception&) {
    // yaml-cpp reports syntax errors, bad conversions and its own
    // recursion limit by exception; all of them mean "malformed file".
    return std::nullopt;
  }
}

template <class Rule>
std::vector<const Rule*> sorted_by_weight(std::vector<const Rule*> rules) {
  // Heaviest first, then the rule added earlier. Weights 1, 3, 3 with orders 0, 1, 2 come out as
  // orders 1, 2, 0.
  std::stable_sort(rules.begin(), rules.end(), [](const Rule* a, const Rule* b) {
    if (a->weight != b->weight) return a->weight > b->weight;
    return a->order < b->order;
  });
  return rules;
}

// A case-sensitive substring test. An empty needle is found in any string, so one haystack is
// enough for it to hold.
bool any_contains(const std::vector<std::string>& haystacks, const std::string& needle) {
  for (const auto& h : haystacks)
    if (h.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace

// The order of these calls breaks ties later. A file matching all five roles lists Persists (3),
// the HTTP role (2), then Manages, Fetches and Registers (1 each).
ProjectTaxonomy default_project_taxonomy() {
  ProjectTaxonomy t;
  add_role(t, "Manages", {"Install", "Uninstall"}, {}, {});
  add_role(t, "Fetches", {"fetch_"}, {}, {});
  add_role(t, "Handles HTTP requests for", {}, {"http.ResponseWriter"}, {});
  add_role(t, "Persists", {}, {}, {"gorm", "db"});
  add_role(t, "Registers", {"Register"}, {}, {});
  add_domain(t, "GitHub releases", kGithubPattern, nullptr);
  add_domain(t, "macOS launch agents", "Library/LaunchAgents", nullptr);
  add_domain(t, "Windows registry autostart", R"(CurrentVersion\\Run)", nullptr);
  add_mechanism(t, "HTTP API", "net/http");
  add_mechanism(t, "SQL", "database/sql");
  add_mechanism(t, "Windows registry", kWindowsRegistryPackage);
  add_mechanism(t, "subprocess execution", "os/exec");
  add_mechanism(t, "JSON serialization", "encoding/json");
  add_mechanism(t, "file I/O", "std::fs");
  return t;
}

// Text that is too large, not valid UTF-8 or refused by the reader leaves just the defaults,
// without a warning. Rules from the file are appended, so they extend the defaults and lose to
// them at equal weight.
ProjectTaxonomy parse_project_taxonomy(std::string_view yaml_text, std::vector<std::string>* warnings) {
  ProjectTaxonomy t = default_project_taxonomy();
  if (yaml_text.size() > kTaxonomyMaxBytes || !core::is_valid_utf8(yaml_text)) return t;
  auto rules = read_taxonomy_file(yaml_text);
  if (!rules) return t;
  for (auto& role : rules->roles)
    add_role(t, std::move(role.badge), std::move(role.exports), std::move(role.params), std::move(role.annotations));
  // A pattern that does not compile drops only its own rule.
  for (auto& [badge, pattern] : rules->domains) add_domain(t, std::move(badge), std::move(pattern), warnings);
  for (auto& [badge, prefix] : rules->mechanisms) add_mechanism(t, std::move(badge), std::move(prefix));
  return t;
}

ProjectTaxonomy load_project_taxonomy(const std::filesystem::path& root, std::vector<std::string>* warnings) {
  std::error_code ec;
  auto file = root / "lorvex-taxonomy.yaml";
  auto size = std::filesystem::file_size(file, ec);
  // A missing file sets ec and simply means the defaults. The size is tested before reading to
  // avoid loading an oversized file; the parser tests it again on the text actually read.
  if (ec || size > kTaxonomyMaxBytes) return default_project_taxonomy();
  auto text = core::read_file(file);
  if (!text) return default_project_taxonomy();
  return parse_project_taxonomy(*text, warnings);
}

IntegrationFacts apply_project_taxonomy(const ProjectTaxonomy& taxonomy, const FileContext& context) {
  IntegrationFacts facts;
  std::vector<const TaxonomyRoleRule*> roles;
  for (const auto& rule : taxonomy.roles) {
    // all_of is true on an empty list, so exports need no empty check; any_of is false there, so
    // the two conditions below do. Every export string has to be found, but one parameter type or
    // annotation is enough.
    bool exports_ok = std::all_of(rule.exports_contain.begin(), rule.exports_contain.end(),
                                  [&](const std::string& e) { return any_contains(context.export_names, e); });
    bool params_ok = rule.param_type_contains.empty() ||
                     std::any_of(rule.param_type_contains.begin(), rule.param_type_contains.end(),
                                 [&](const std::string& p) { return any_contains(context.parameter_types, p); });
    bool annotations_ok = rule.annotation_contains.empty() ||
                          std::any_of(rule.annotation_contains.begin(), rule.annotation_contains.end(),
                                      [&](const std::string& a) { return any_contains(context.annotations, a); });
    if (exports_ok && params_ok && annotations_ok) roles.push_back(&rule);
  }
  // Rules may share a badge, which then takes the place of its heaviest rule and is listed once.
  for (const auto* rule : sorted_by_weight(roles))
    if (std::find(facts.roles.begin(), facts.roles.end(), rule->badge) == facts.roles.end())
      facts.roles.push_back(rule->badge);

  std::vector<const TaxonomyPatternRule*> domains;
  for (const auto& rule : taxonomy.domains) {
    if (!rule.compiled) continue;
    for (const auto& literal : context.notable_literals)
      if (re2::RE2::PartialMatch(literal, *rule.compiled)) {
        domains.push_back(&rule);
        break;
      }
  }
  // Only one domain is reported. Domain rules are all added with weight 3, so the earliest one
  // wins and a built-in domain goes before one from the file.
  if (auto sorted = sorted_by_weight(domains); !sorted.empty()) facts.domain = sorted.front()->badge;

  std::vector<const TaxonomyPatternRule*> mechanisms;
  for (const auto& rule : taxonomy.mechanisms)
    for (const auto& import : context.imports)
      if (import.starts_with(rule.pattern)) {
        mechanisms.push_back(&rule);
        break;
      }
  for (const auto* rule : sorted_by_weight(mechanisms)) {
    // At most two distinct badges are kept: imports of net/http, database/sql and os/exec give
    // "HTTP API" and "SQL", and the third is dropped.
    if (facts.mechanisms.size() == 2) break;
    if (std::find(facts.mechanisms.begin(), facts.mechanisms.end(), rule->badge) == facts.mechanisms.end())
      facts.mechanisms.push_back(rule->badge);
  }
  return facts;
}

}  // namespace varn_ast
