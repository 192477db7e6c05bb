// The overlay in memory: governance.json and the Markdown pages, with their
// links into the canonical bundle. Texts go in as held (store and git texts
// were cleaned when the records were built); nothing here touches a file.

#include <map>

#include "core/join.hpp"
#include "model/architecture/architecture_export.hpp"

namespace model::architecture {

using namespace workspace;

namespace fs = std::filesystem;

namespace {

// Shown on a page when the renderer received no history at all. A history that was read but holds
// no commits for the subsystem gets "_None in the inspected window._" instead, so a reader can
// tell the two apart.
constexpr std::string_view kHistoryUnavailable = "_Git history unavailable — no commits could be inspected._";

// An absent value becomes JSON null rather than a missing member, so the document keeps one shape.
// The caller must have written the key first.
void write_optional(core::JsonWriter& w, const std::optional<std::string>& value) {
  if (value) w.string(*value);
  else w.null();
}

void write_strings(core::JsonWriter& w, const std::vector<std::string>& values) {
  w.begin_array();
  for (const auto& v : values) w.string(v);
  w.end_array();
}

// The order of the calls is the order of the members in the document, and the render test compares
// a stretch of it as text. Every member is written for every issue: an absent milestone or owner
// becomes null, and an issue without blockers gets an empty list.
void write_issue(core::JsonWriter& w, const GovernedIssue& issue) {
  w.begin_object();
  w.key("id");
  w.string(issue.id);
  w.key("title");
  w.string(issue.title);
  w.key("status");
  w.string(issue.status);
  w.key("recorded_at");
  write_optional(w, issue.recorded_at);
  w.key("closed_at");
  write_optional(w, issue.closed_at);
  w.key("plan");
  w.begin_object();
  w.key("name");
  w.string(issue.plan.name);
  w.key("milestone");
  if (const auto& m = issue.plan.milestone) {
    w.begin_object();
    w.key("id");
    w.string(m->id);
    w.key("title");
    w.string(m->title);
    w.key("target_version");
    write_optional(w, m->target_version);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  w.key("owner");
  // An owner can be known by id alone: the id is then written and the name is null. The whole
  // member is null only when the issue has no owner.
  if (issue.owner) {
    w.begin_object();
    w.key("id");
    w.string(issue.owner->id);
    w.key("name");
    write_optional(w, issue.owner->name);
    w.end_object();
  } else {
    w.null();
  }
  w.key("blockers");
  write_strings(w, issue.blockers);
  w.end_object();
}

void write_issues(core::JsonWriter& w, const std::vector<GovernedIssue>& issues) {
  w.begin_array();
  for (const auto& issue : issues) write_issue(w, issue);
  w.end_array();
}

// Writes one entry of the "subsystems" list in three groups: what is active, what happened
// recently, and where the full history can be asked for. The last group holds reference strings
// such as "kavel:list", not the history itself.
void write_subsystem(core::JsonWriter& w, const SubsystemGovernance& s) {
  w.begin_object();
  w.key("subsystem");
  w.string(s.subsystem);
  w.key("provenance");
  w.string(s.provenance);
  w.key("active");
  w.begin_object();
  w.key("issues");
  write_issues(w, s.active.issues);
  w.key("governing_decisions");
  w.begin_array();
  // The decision text and its rule are written in full here. The Markdown page shows just the id,
  // the title and the relevance.
  for (const auto& d : s.active.governing_decisions) {
    w.begin_object();
    w.key("id");
    w.string(d.id);
    w.key("title");
    w.string(d.title);
    w.key("decision");
    w.string(d.decision);
    w.key("rule");
    w.string(d.rule);
    w.key("relevance");
    w.begin_array();
    for (const auto& g : d.relevance) {
      w.begin_object();
      // The kind goes out as its raw identifier, such as "declared_file", for programs to compare.
      // The wording for readers comes from relevance_label and is used on the pages alone.
      w.key("kind");
      w.string(g.kind);
      w.key("references");
      write_strings(w, g.references);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.key("recent");
  w.begin_object();
  w.key("completed_issues");
  write_issues(w, s.recent.completed_issues);
  w.key("commits");
  w.begin_array();
  for (const auto& c : s.recent.commits) {
    w.begin_object();
    w.key("short_hash");
    w.string(c.short_hash);
    w.key("subject");
    w.string(c.subject);
    w.key("issue_ids");
    write_strings(w, c.issue_ids);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.key("history");
  w.begin_object();
  w.key("issues");
  w.string(s.history.issues);
  w.key("decisions");
  w.string(s.history.decisions);
  w.key("commits");
  w.string(s.history.commits);
  w.end_object();
  w.end_object();
}

// A kind that matches none of the three constants is returned unchanged, so a new kind still shows
// up on the page, under its raw name.
std::string relevance_label(std::string_view kind) {
  if (kind == kRelevanceActiveIssue) return "active issue";
  if (kind == kRelevanceDeclaredFile) return "declared file";
  if (kind == kRelevanceDeclaredIssue) return "declared issue";
  return std::string(kind);
}

// Joins the facts an issue has, in a fixed order, and leaves out the absent ones. The plan comes
// first and is there for every issue, so the result is never empty. Example: "plan Sprint;
// milestone M-1; owner alice; blocked by ISS-2, ISS-3".
std::string issue_meta(const GovernedIssue& issue) {
  std::vector<std::string> parts{"plan " + issue.plan.name};
  if (issue.plan.milestone) parts.push_back("milestone " + issue.plan.milestone->id);
  if (issue.owner) parts.push_back("owner " + issue.owner->id);
  if (!issue.blockers.empty()) parts.push_back("blocked by " + core::join(issue.blockers, ", "));
  return core::join(parts, "; ");
}

// Builds one page as a string. history_available has to be passed separately because the commit
// list in the entry is empty both when git gave no history and when no commit touched the
// subsystem.
std::string subsystem_page(const SubsystemGovernance& e, const std::string& overlay_comment,
                           const std::string& canonical_link, bool history_available) {
  std::string p;
  // Ends each piece with LF, so an empty call makes the blank line Markdown needs around headings
  // and lists, and the page itself ends with LF.
  auto line = [&](std::string_view text) {
    p += text;
    p += '\n';
  };
  // The header must stay the very first line. The sweep of stale pages leaves a file alone when it
  // does not begin with this header, as the sweep test shows with a page that carries it further
  // down.
  line(kGeneratedHeader);
  line(overlay_comment);
  line("");
  line("# Governance — " + e.subsystem + " [kavel]");
  line("");
  line("[Canonical Lorvex architecture](" + canonical_link + ")");
  line("");
  line("## Active issues recorded against these files [kavel]");
  line("");
  for (const auto& issue : e.active.issues) line("- **" + issue.id + "** " + issue.title + " — " + issue_meta(issue));
  if (e.active.issues.empty()) line("_None recorded._");
  line("");
  line("## Recent completed issues (up to five) [kavel]");
  line("");
  for (const auto& issue : e.recent.completed_issues) line("- **" + issue.id + "** " + issue.title);
  if (e.recent.completed_issues.empty()) line("_None recorded._");
  line("");
  line("## Governing decisions [kavel]");
  line("");
  for (const auto& d : e.active.governing_decisions) {
    // One group per kind of relevance: the references within a group are joined by commas, the
    // groups by semicolons. A decision tied to two files and one issue reads "declared file
    // src/a.rs, src/b.rs; declared issue ISS-3".
    std::vector<std::string> groups;
    for (const auto& g : d.relevance) groups.push_back(relevance_label(g.kind) + " " + core::join(g.references, ", "));
    line("- **" + d.id + "** " + d.title + " — relevance: " + core::join(groups, "; "));
  }
  if (e.active.governing_decisions.empty()) line("_None recorded._");
  line("");
  line("## Recent commits touching this subsystem [kavel]");
  line("");
  for (const auto& c : e.recent.commits) {
    // A commit without issue trailers gets no parenthesis, so no empty "(Issue: )" appears.
    if (c.issue_ids.empty()) line("- `" + c.short_hash + "` " + c.subject);
    else line("- `" + c.short_hash + "` " + c.subject + " (Issue: " + core::join(c.issue_ids, ", ") + ")");
  }
  // An empty window and a history git could not list are different facts.
  if (!history_available) line(kHistoryUnavailable);
  else if (e.recent.commits.empty()) line("_None in the inspected window._");
  line("");
  line("_Full history: `" + e.history.issues + "`, `" + e.history.decisions + "`, `" + e.history.commits + "`._");
  return p;
}

}  // namespace

// Serialises the typed document by hand, member by member, so a new field of the structures shows
// up only once it is written here. The text ends at the closing brace; callers add the final LF. A
// later export reads the subsystem names back from this document to find its earlier pages.
std::string governance_json(const GovernanceEnrichment& d) {
  core::JsonWriter w;
  w.begin_object();
  w.key("schema");
  w.string(d.schema);
  w.key("provenance");
  w.string(d.provenance);
  w.key("source_commit");
  w.string(d.source_commit);
  w.key("store_revision");
  write_optional(w, d.store_revision);
  w.key("freshness");
  w.begin_object();
  const auto& pr = d.freshness.projection;
  w.key("projection");
  w.begin_object();
  w.key("owner");
  w.string(pr.owner);
  w.key("status");
  w.string(pr.status);
  w.key("provenance");
  w.string(pr.provenance);
  w.key("checked_files");
  w.unsigned_integer(pr.checked_files);
  w.key("stale_files");
  // A number in this document, although the bundle lists the stale files by name. The renderer
  // stores the length of that list.
  w.unsigned_integer(pr.stale_files);
  w.key("regenerate_with");
  w.string(pr.regenerate_with);
  w.end_object();
  const auto& ad = d.freshness.authored_documentation;
  w.key("authored_documentation");
  w.begin_object();
  w.key("owner");
  w.string(ad.owner);
  w.key("status");
  w.string(ad.status);
  w.key("provenance");
  w.string(ad.provenance);
  // The braced list must deduce to a single pair type, so the five counters have to share one
  // integer type; a counter of another type would not compile here. The list order is the member
  // order.
  for (auto [key, value] : {std::pair{"fresh", ad.fresh}, std::pair{"verified", ad.verified},
                            std::pair{"stale", ad.stale}, std::pair{"unavailable", ad.unavailable},
                            std::pair{"unsupported", ad.unsupported}}) {
    w.key(key);
    w.unsigned_integer(value);
  }
  w.end_object();
  const auto& en = d.freshness.enrichment;
  w.key("enrichment");
  w.begin_object();
  w.key("owner");
  w.string(en.owner);
  w.key("store_revision");
  write_optional(w, en.store_revision);
  w.key("regenerate_with");
  w.string(en.regenerate_with);
  w.key("note");
  w.string(en.note);
  w.end_object();
  w.end_object();
  w.key("subsystems");
  w.begin_array();
  for (const auto& s : d.subsystems) write_subsystem(w, s);
  w.end_array();
  w.end_object();
  return w.take();
}

// Gives the name of the canonical page that links point to. ASCII letters, digits and "_" stay;
// any other character becomes one "-", so "Model Store" gives "Model-Store" and "Über" gives
// "-ber". An empty name gives "subsystem". Runs of "-" are not shortened.
std::string subsystem_page_slug(std::string_view name) {
  std::string slug;
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      slug.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    slug.push_back('-');
    // One "-" per character: skip the continuation bytes of a UTF-8 sequence.
    ++i;
    while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) ++i;
  }
  return slug.empty() ? std::string("subsystem") : slug;
}

// Works on the path components as written, without looking at the disk. After the shared leading
// components it adds one ".." for each remaining level of base, then the rest of target. From
// "/r/docs/architecture-governed" to "/r/docs/architecture" the shared part is "/", "r", "docs";
// one level remains, which gives "../architecture". base counts as a directory.
std::string relative_link_path(const fs::path& base, const fs::path& target) {
  auto b = base.begin();
  auto t = target.begin();
  std::size_t common = 0;
  while (b != base.end() && t != target.end() && *b == *t) {
    ++b;
    ++t;
    ++common;
  }
  // Links in Markdown take forward slashes, whatever separator the native path uses.
  auto slashed = [](std::string text) {
    for (char& c : text)
      if (c == '\\') c = '/';
    return text;
  };
  // Two absolute paths without even a common root, as on two Windows drives, have no relative
  // route between them, so the link is the target path itself.
  if (common == 0 && base.is_absolute() && target.is_absolute()) return slashed(target.string());
  fs::path rel;
  for (; b != base.end(); ++b) {
    // These components name no directory level: a trailing slash, for example, yields an empty
    // last one, and counting it would climb one level too far. Since ".." is not resolved here,
    // paths should be normalised beforehand.
    if (b->empty() || *b == "." || *b == "..") continue;
    rel /= "..";
  }
  for (; t != target.end(); ++t) rel /= *t;
  std::string text = slashed(rel.string());
  // Equal paths leave nothing to append; "." keeps the link from being empty.
  return text.empty() ? std::string(".") : text;
}

// Resolves "." and ".." by text alone, so symbolic links are not followed. Unlike
// std::filesystem's lexically_normal, a ".." with no name left to cancel is dropped: for
// "a/../../b" the first ".." removes "a", the second finds nothing, and the result is "b" rather
// than "../b".
fs::path normalize_path_lexically(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      // ".." climbs over names only: "/.." is still the root.
      if (!parts.empty() && parts.back() != path.root_directory()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path out;
  for (const auto& part : parts) out /= part;
  return out;
}

// Builds the whole overlay in memory, in the order pages, README.md, APPENDIX.md, governance.json;
// tests index the list by that order. An absent history differs from an empty one only in the
// sentence on the pages: both give the same typed document.
GovernanceOverlay render_governance_overlay(const LorvexArchitecture& architecture, const Workspace& workspace,
                                            const std::optional<CommitIndex>& history,
                                            const StoreRevisionInfo& revision, std::string_view link_prefix) {
  // A static object lets the reference below bind to either map without a copy; a temporary in the
  // conditional would force one.
  static const CommitIndex kNoCommits;
  const CommitIndex& commits = history ? *history : kNoCommits;
  GovernanceOverlay overlay;
  overlay.source_commit = architecture.project.source_commit;
  // An alias into the result, so filling doc fills overlay.enrichment. The schema, owners, note
  // and regenerate commands are not set here and keep the initial values their types give them.
  GovernanceEnrichment& doc = overlay.enrichment;
  doc.source_commit = architecture.project.source_commit;
  doc.store_revision = revision.revision;
  const auto& projection = architecture.freshness.projection;
  doc.freshness.projection.status = projection.status;
  doc.freshness.projection.provenance = projection.provenance;
  doc.freshness.projection.checked_files = projection.checked_files;
  doc.freshness.projection.stale_files = projection.stale_files.size();
  const auto& authored = architecture.freshness.authored_documentation;
  auto& documentation = doc.freshness.authored_documentation;
  documentation.status = authored.status;
  documentation.provenance = authored.provenance;
  documentation.fresh = authored.fresh;
  documentation.verified = authored.verified;
  documentation.stale = authored.stale;
  documentation.unavailable = authored.unavailable;
  documentation.unsupported = authored.unsupported;
  doc.freshness.enrichment.store_revision = revision.revision;
  for (const auto& subsystem : architecture.subsystems)
    doc.subsystems.push_back(build_subsystem_governance(subsystem, workspace, revision, commits));

  // Holds pointers into doc.subsystems, so it may be filled only after the loop above has
  // finished: a growing vector moves its elements. When two subsystems share a name, the last
  // entry wins for both of their pages.
  std::map<std::string, const SubsystemGovernance*> by_name;
  for (const auto& entry : doc.subsystems) by_name.insert_or_assign(entry.subsystem, &entry);

  // The placeholder goes into the page comment only. The typed document keeps the empty string.
  const std::string commit = architecture.project.source_commit.empty() ? std::string("(no git history at index generation)")
                                                                        : architecture.project.source_commit;
  const std::string store = revision.revision.value_or("(store revision unavailable)");
  const std::string comment = "<!-- Kavel governance overlay [kavel] over lorvex architecture data at commit " + commit +
                              "; Kavel store revision " + store + ". Regenerate this overlay with `" +
                              std::string(kOverlayRegenerate) + "`; regenerate the canonical Lorvex projection with `" +
                              std::string(kProjectionRegenerate) + "`. -->";
  const std::string prefix(link_prefix);

  std::string index_lines;
  for (const auto& subsystem : architecture.subsystems) {
    const std::string& name = subsystem.name;
    // A subsystem without a name gets neither a page nor an index line, since no file could be
    // named after it. It still appears in governance.json and in the appendix.
    if (name.empty()) continue;
    // at() relies on build_subsystem_governance carrying the name over unchanged; a name altered
    // there would throw std::out_of_range here.
    const SubsystemGovernance& entry = *by_name.at(name);
    const std::string slug = subsystem_page_slug(name);
    // The overlay's own page is named after the raw subsystem name, the canonical one after the
    // slug: "Model Store.md" links to "Model-Store.md". The stale-page sweep rebuilds the own name
    // as the subsystem name plus ".md", so both places must change together.
    overlay.files.push_back({name + ".md", subsystem_page(entry, comment, prefix + "/" + slug + ".md", history.has_value())});
    index_lines += "- [" + name + " governance](" + name + ".md) — [canonical architecture](" + prefix + "/" + slug +
                   ".md)\n";
  }

  const auto& fr = doc.freshness;
  std::string readme;
  readme += std::string(kGeneratedHeader) + "\n" + comment + "\n\n";
  readme += "# Kavel architecture governance\n\n";
  readme += "This is an additive governance overlay. Lorvex's canonical architecture bundle remains unchanged at [its index](" +
            prefix + "/README.md).\n\n";
  readme += "- [Canonical system](" + prefix + "/SYSTEM.md)\n";
  readme += "- [Canonical health](" + prefix + "/HEALTH.md)\n";
  readme += "- [Governance appendix](APPENDIX.md)\n";
  readme += "- [Typed governance data](governance.json)\n\n";
  readme += "## Freshness — three independent dimensions\n\n";
  readme += "- **Projection** [" + fr.projection.owner + "]: " + fr.projection.status + " (" +
            std::to_string(fr.projection.checked_files) + " file(s) checked, " +
            std::to_string(fr.projection.stale_files) +
            " stale). Source or config changes stale only this dimension; regenerate with `" +
            fr.projection.regenerate_with + "`.\n";
  const auto& ad = fr.authored_documentation;
  readme += "- **Authored documentation** [" + ad.owner + "]: " + ad.status + " (" + std::to_string(ad.fresh) +
            " fresh, " + std::to_string(ad.verified) + " verified, " + std::to_string(ad.stale) + " stale, " +
            std::to_string(ad.unavailable) + " unavailable, " + std::to_string(ad.unsupported) +
            " unsupported). A documentation-health fact — stale comments never stale the projection.\n";
  readme += "- **Enrichment** [" + fr.enrichment.owner + "]: store revision " +
            fr.enrichment.store_revision.value_or("(unavailable)") + ". " + fr.enrichment.note + " Regenerate with `" +
            fr.enrichment.regenerate_with + "`.\n\n";
  // Collected while the pages were built, so the index follows the bundle's order. Without named
  // subsystems it is empty and the README ends after the freshness section.
  readme += index_lines;
  overlay.files.push_back({"README.md", std::move(readme)});

  std::string appendix;
  appendix += std::string(kGeneratedHeader) + "\n" + comment + "\n\n";
  appendix += "# Governance appendix [kavel]\n\n";
  appendix += "- Enrichment schema: `" + doc.schema + "`\n";
  appendix += "- Provenance: `" + doc.provenance + "`\n";
  appendix += "- Canonical bundle: [Lorvex architecture](" + prefix + "/README.md)\n";
  appendix += "- Typed data: [governance.json](governance.json)\n\n";
  appendix += "## Complete-history references [kavel]\n\n";
  for (const auto& entry : doc.subsystems)
    appendix += "- **" + entry.subsystem + "** — `" + entry.history.issues + "`, `" + entry.history.decisions + "`, `" +
                entry.history.commits + "`\n";
  overlay.files.push_back({"APPENDIX.md", std::move(appendix)});

  // Serialised last, when doc is complete. The added LF makes it a proper text file.
  overlay.files.push_back({"governance.json", governance_json(doc) + "\n"});
  return overlay;
}

}  // namespace model::architecture
