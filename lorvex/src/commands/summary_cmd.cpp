// `lorvex summary`: the level-0 picture of a mapped project.
#include <chrono>
#include <charconv>

#include "commands/query_cmds.hpp"
#include "core/utf8.hpp"
#include "platform/git_command.hpp"
#include "query/common.hpp"
#include "query/doc_health.hpp"
#include "query/doc_health_counts.hpp"

namespace lorvex {
namespace {

using namespace query;

// Prints a project's headline, subsystems, entry points and documentation health from the index,
// with a staleness notice first when the index is old. The helpers turn the recorded commit and
// timestamp into a commit count and an age, and each answers none for input it cannot read, which
// drops the notice rather than failing the command. The index directory must be found before the
// loads, and a load that fails ends the summary with its error.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  std::int64_t v = 0;
  // std::from_chars takes a minus sign but no plus, so one leading plus is removed by hand.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end pointer must reach the end of the text, so "12x" is refused instead of being read as
  // 12; overflow is reported through ec.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// An empty part fails like any other non-number, so "2024--02" gives none. The last part is the
// one with no separator after it, which ends the loop.
std::optional<std::vector<std::int64_t>> split_numbers(std::string_view s, char sep) {
  std::vector<std::int64_t> parts;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    auto v = parse_i64(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (!v) return std::nullopt;
    parts.push_back(*v);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  // timestamp_seconds reads elements 0 to 2 without a check of its own and relies on getting
  // exactly three numbers.
  if (parts.size() != 3) return std::nullopt;
  return parts;
}

// Seconds since the epoch of "YYYY-MM-DDTHH:MM:SSZ", none when it is not of
// that form or out of range.
std::optional<std::int64_t> timestamp_seconds(std::string_view text) {
  if (!text.ends_with('Z')) return std::nullopt;
  text.remove_suffix(1);
  auto t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  auto date = split_numbers(text.substr(0, t), '-');
  auto time = split_numbers(text.substr(t + 1), ':');
  if (!date || !time) return std::nullopt;
  auto [y, mo, d] = std::tuple((*date)[0], (*date)[1], (*date)[2]);
  auto [h, mi, s] = std::tuple((*time)[0], (*time)[1], (*time)[2]);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
    return std::nullopt;
  return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

// The commit count since the recorded commit, when git can tell it. The
// recorded commit comes from an index file, so only a commit id reaches git.
std::optional<std::uint32_t> commits_since(const Root& root, std::string_view commit) {
  if (!is_commit_id(commit)) return std::nullopt;
  platform::CommandSpec spec = platform::git_command();
  // The range commit..HEAD counts the commits reachable from HEAD but not from the recorded one,
  // so it is 0 when HEAD is still that commit.
  spec.args.insert(spec.args.end(), {"rev-list", "--count", std::string(commit) + "..HEAD"});
  spec.cwd = root;
  spec.timeout = std::chrono::seconds(30);
  auto run = platform::run_git(std::move(spec));
  if (!run.succeeded() || !core::is_valid_utf8(run.out)) return std::nullopt;
  // Git ends its output with a newline, and the number below must fill the whole text, so the trim
  // has to come before the parse.
  auto text = core::trim_unicode_whitespace(run.out);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

// Says nothing when the commit is blank, git gives no count or the timestamp does not parse. The
// git call comes before the timestamp check, so it runs even when the date turns out to be
// unreadable.
void print_staleness_line(Output& out, const Root& root, const ProjectIndex& project) {
  auto commit = core::trim_unicode_whitespace(project.generated_at_commit);
  if (commit.empty()) return;
  auto n = commits_since(root, commit);
  if (!n) return;
  auto at = timestamp_seconds(project.generated_at);
  if (!at) return;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (now < 0) return;
  // Either limit is enough, and both are strict: 604800 seconds is 7 * 86400, seven days. An index
  // of eight days with no new commits is reported as 0 commits stale, while one of exactly 20
  // commits made today is not reported.
  if (*n > 20 || now - *at > 604800)
    out("[INDEX: " + std::to_string(*n) + " commits stale " + std::string(kEmDash) + " lorvex generate recommended]");
}

// The division rounds down: 999 gives "999 lines" and 1999 gives "1k lines".
std::string size_text(std::uint64_t lines) {
  if (lines < 1000) return std::to_string(lines) + " lines";
  return std::to_string(lines / 1000) + "k lines";
}

}  // namespace

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March, so a
// leap day falls at the end of its year and January and February belong to the year before.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  std::int64_t y = month <= 2 ? year - 1 : year;
  // Integer division rounds toward zero, so negative years are shifted by 399 first to round down:
  // year -1 gives -400 / 400 = -1, which keeps yoe within 0 to 399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // Days since 1 March, from month lengths of 153 days per five months: 1 March gives 0, and 1
  // January gives (153 * 10 + 2) / 5 = 306.
  std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 y is 1969, era 4, yoe 369 and doe 135080; 4 * 146097 + 135080 is 719468, so the
  // result is 0.
  return era * 146097 + doe - 719468;
}

core::Status run_summary(Output& out, const Root& root) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexDash));
  CORE_TRY_ASSIGN(project, load_project_index(dir));
  print_staleness_line(out, root, project);
  CORE_TRY_ASSIGN(subsystems, load_subsystem_members(dir));
  auto declared = declared_subsystem_names(root);
  // The health block from the counts beside the index when they describe
  // the lists there, else from the lists read whole.
  DocumentationHealth health;
  if (auto beside = query::doc_health_beside_index(root, dir)) {
    health = std::move(*beside);
  } else {
    // These three lists are loaded here and not earlier, so a run that finds usable counts never
    // reads the symbol list.
    CORE_TRY_ASSIGN(whole, load_list<SubsystemIndex>(dir, "subsystems.json"));
    CORE_TRY_ASSIGN(files, load_list<FileEntry>(dir, "files.json"));
    CORE_TRY_ASSIGN(symbols, load_list<SymbolEntry>(dir, "symbols.json"));
    health = query::document_health_report(root, files, symbols, whole);
  }

  out(project.name + " " + std::string(provenance_label(purpose_provenance(root, project.one_liner))) + " " +
      std::string(kEmDash) + " " + project.one_liner + " ([computed] " + project.language_primary + ", " +
      size_text(project.total_lines) + ", " + std::to_string(project.total_files) + " files)");
  if (!project.subsystems.empty()) {
    out("");
    out("Subsystems:");
    std::size_t width = 0;
    // The width is the longest name in this same list, in bytes, so the subtraction that pads each
    // line below cannot go under zero.
    for (const auto& n : project.subsystems) width = std::max(width, n.size());
    std::size_t d = 0, p = 0;
    for (const auto& name : project.subsystems) {
      std::string purpose;
      for (const auto& s : subsystems)
        if (s.name == name) {
          // The first record of that name wins. A name without a record still gets its line, just
          // without a purpose.
          purpose = s.purpose;
          break;
        }
      // The lookup picks both the tags on the line and the counter, so the two totals printed
      // below add up to the number of names listed.
      bool is_declared = declared.contains(name);
      (is_declared ? d : p) += 1;
      std::string line = "  " + name + std::string(width - name.size(), ' ') + "   " +
                         (is_declared ? "[authored] [declared]" : "[proposed] [proposed]");
      if (!purpose.empty()) line += " " + purpose;
      out(line);
    }
    out("");
    out("[computed] Subsystem declarations: " + std::to_string(d) + " declared, " + std::to_string(p) + " proposed");
  }
  if (!project.entry_points.empty()) {
    out("");
    out("[computed] Entry points: " + join(project.entry_points, ", "));
  }
  if (project.flat_repo_note) {
    out("");
    out("[computed] Note: " + *project.flat_repo_note);
  }
  out("");
  // Blank space at the end of the block is cut off before printing, and the mark is put in front
  // of the block once.
  std::string block = format_doc_status(health);
  while (!block.empty() && (block.back() == '\n' || block.back() == ' ')) block.pop_back();
  out("[computed] " + block);
  return {};
}

}  // namespace lorvex
