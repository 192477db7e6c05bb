// Authored facts proved against the symbol index, the intent with its gaps,
// and the two flow lists: reference flows from the activation sites of the
// unchanged production files, authored flows from the declarations.
#include <algorithm>

#include "architecture/architecture.hpp"
#include "core/utf8.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/regular_file.hpp"
#include "varn_ast/facts.hpp"

namespace lorvex::architecture {

// ---- facts and intent -------------------------------------------------------------

std::optional<ArchitectureFact> resolve_fact_anchor(const ArchitectureFactDecl& decl,
                                                    const std::vector<SymbolEntry>& symbols, const FileHashes& hashes) {
  for (const SymbolEntry& s : symbols) {
    if (s.file != decl.file || s.name != decl.symbol) continue;
    std::optional<std::string> hash;
    // A file with no recorded hash still proves the fact; its anchor then carries an empty hash.
    if (auto it = hashes.find(decl.file); it != hashes.end()) hash = it->second;
    return ArchitectureFact{{decl.text, std::string(kAuthored)}, {decl.file, s.start_line, s.end_line, hash}};
  }
  // No match is left for the caller to handle: resolve_fact_list drops the fact, while intent_gaps
  // turns it into a request for a repair.
  return std::nullopt;
}

// Keeps declaration order but may return a shorter list: of three declarations with one unknown
// symbol, two facts come back and nothing marks the third.
std::vector<ArchitectureFact> resolve_fact_list(const std::vector<ArchitectureFactDecl>& decls,
                                                const std::vector<SymbolEntry>& symbols, const FileHashes& hashes) {
  std::vector<ArchitectureFact> out;
  for (const ArchitectureFactDecl& d : decls)
    if (auto fact = resolve_fact_anchor(d, symbols, hashes)) out.push_back(std::move(*fact));
  return out;
}

// A step is proved through resolve_fact_anchor by way of a temporary declaration of its text, file
// and symbol. The subsystem name is copied as written, without a look-up, and an unproved step is
// dropped while the others stay.
std::vector<ArchitectureFlowStep> resolve_flow_steps(const std::vector<ArchitectureFlowStepDecl>& steps,
                                                     const std::vector<SymbolEntry>& symbols, const FileHashes& hashes) {
  std::vector<ArchitectureFlowStep> out;
  for (const ArchitectureFlowStepDecl& s : steps)
    if (auto fact = resolve_fact_anchor({s.text, s.file, s.symbol}, symbols, hashes))
      out.push_back({s.subsystem, std::move(*fact)});
  return out;
}

namespace {

// The escapes are the UTF-8 bytes of a right arrow, and the space behind them also ends the last
// hex escape; a hex digit there would be read as part of it.
std::string repair_gap(std::string_view kind, const ArchitectureFactDecl& d) {
  return "Repair the " + std::string(kind) + " anchor `" + d.file + "` \xE2\x86\x92 `" + d.symbol + "` in lorvex.toml.";
}

}  // namespace

// A declared fact ends up either in its list or as a gap, so nothing declared disappears here.
// Gaps come out in a fixed order: style first, then the kinds in table order, and declaration
// order within a kind.
ArchitectureIntent intent_gaps(const ArchitectureSystemDecl& system, const std::vector<SymbolEntry>& symbols,
                               const FileHashes& hashes) {
  ArchitectureIntent intent;
  if (!system.style) {
    intent.gaps.emplace_back("Author an architectural style fact in lorvex.toml.");
  } else if (auto style = resolve_fact_anchor(*system.style, symbols, hashes)) {
    intent.style = std::move(*style);
  } else {
    intent.gaps.push_back(repair_gap("architectural style", *system.style));
  }
  // A row ties a declaration list to the list it fills and the word its gaps use. The rows hold
  // pointers into `system` and `intent`, so both must stay in place until the loop is done.
  const std::tuple<const std::vector<ArchitectureFactDecl>*, std::vector<ArchitectureFact>*, std::string_view> kinds[] = {
      {&system.entry_point, &intent.entry_points, "entry point"},
      {&system.persistence_boundary, &intent.persistence_boundaries, "persistence boundary"},
      {&system.external_interface, &intent.external_interfaces, "external interface"},
      {&system.invariant, &intent.invariants, "invariant"},
      {&system.non_responsibility, &intent.non_responsibilities, "system non-responsibility"},
  };
  for (const auto& [decls, facts, word] : kinds) {
    // An empty list gives a single request to author a fact, whereas a declared but unproved fact
    // gives a gap of its own that names the broken anchor.
    if (decls->empty()) {
      intent.gaps.push_back("Author at least one " + std::string(word) + " fact in lorvex.toml.");
      continue;
    }
    for (const ArchitectureFactDecl& d : *decls) {
      if (auto fact = resolve_fact_anchor(d, symbols, hashes)) facts->push_back(std::move(*fact));
      else intent.gaps.push_back(repair_gap(word, d));
    }
  }
  return intent;
}

// ---- reference flows ----------------------------------------------------------------

namespace {

std::uint32_t line32(std::uint64_t line) { return line > 0xffffffffull ? 0xffffffffu : static_cast<std::uint32_t>(line); }

// Without a default label a compiler can point out an enumerator that has no case. The word
// becomes the tail of a node's target kind, as in effect:network.
std::string_view effect_word(varn_ast::EffectKind kind) {
  switch (kind) {
    case varn_ast::EffectKind::Persistence: return "persistence";
    case varn_ast::EffectKind::Filesystem: return "filesystem";
    case varn_ast::EffectKind::Database: return "database";
    case varn_ast::EffectKind::Network: return "network";
    case varn_ast::EffectKind::Process: return "process";
    case varn_ast::EffectKind::Other: break;
  }
  return "other";
}

std::string_view access_word(varn_ast::FieldAccessKind kind) {
  switch (kind) {
    case varn_ast::FieldAccessKind::Write: return "state-write";
    case varn_ast::FieldAccessKind::Destructure: return "state-destructure";
    case varn_ast::FieldAccessKind::Read: break;
  }
  return "state-read";
}

bool node_before(const ArchitectureFlowNode& a, const ArchitectureFlowNode& b) {
  const std::uint32_t as = a.source ? a.source->start_line : 0, ae = a.source ? a.source->end_line : 0;
  const std::uint32_t bs = b.source ? b.source->start_line : 0, be = b.source ? b.source->end_line : 0;
  return std::tie(as, ae, a.target_kind, a.target_id) < std::tie(bs, be, b.target_kind, b.target_id);
}

// Confidence and provenance are not compared. Calls of differing confidence stay apart all the
// same, since their target kind spells it out as call:partial or call:exact.
bool duplicate_nodes(const ArchitectureFlowNode& a, const ArchitectureFlowNode& b) {
  return a.target_kind == b.target_kind && a.target_id == b.target_id && a.source == b.source;
}

// File -> "<from>-><to>" for every call edge leaving it into another subsystem.
std::map<std::string, std::vector<std::string>> subsystem_transitions(const std::vector<EdgeRecord>& edges,
                                                                      const Membership& membership) {
  std::map<std::string, std::vector<std::string>> out;
  if (membership.empty()) return out;
  // Yields a name only for a file with exactly one owner. A file in no subsystem, or in two, gives
  // null, and its edges are then passed over because the side they belong to is not certain.
  auto single = [&](const std::string& path) -> const std::string* {
    auto it = membership.find(path);
    return it == membership.end() || it->second.size() != 1 ? nullptr : &it->second.front();
  };
  for (const EdgeRecord& e : edges) {
    if (e.annotation && *e.annotation == kIntraPackage) continue;
    if (e.kind != EdgeKind::Call) continue;
    const std::string* from = single(e.from);
    const std::string* to = single(e.to);
    if (!from || !to || *from == *to) continue;
    out[e.from].push_back(*from + "->" + *to);
  }
  // Two calls from one file into the same subsystem leave one entry: core->store, core->api,
  // core->store becomes core->api, core->store.
  for (auto& [file, list] : out) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return out;
}

}  // namespace

// Gives one flow per activation site, made of the entry and the calls, macros, state accesses and
// effects tied to the site's function, plus the file's subsystem transitions. The result is sorted
// by id and is not capped here.
std::vector<ArchitectureFlow> build_architecture_flows(const fs::path& root, const std::vector<FileEntry>& files,
                                                       const FileHashes& hashes, const std::vector<EdgeRecord>& edges,
                                                       const Membership& membership) {
  std::vector<ArchitectureFlow> flows;
  // A file is harvested only when its content matches a recorded hash, so with no hashes there is
  // nothing to harvest.
  if (hashes.empty()) return flows;
  const auto transitions = subsystem_transitions(edges, membership);
  std::vector<std::pair<const FileEntry*, const std::string*>> candidates;
  for (const FileEntry& file : files) {
    if (file.file_kind != FileKind::Production) continue;
    auto recorded = hashes.find(file.path);
    if (recorded != hashes.end()) candidates.emplace_back(&file, &recorded->second);
  }
  // Parsing is the cost of the whole model: the files are harvested on the
  // worker pool, each into its own slot, and joined in file order, so the
  // result is the same as one pass in order.
  std::vector<std::vector<ArchitectureFlow>> per_file(candidates.size());
  // A worker writes to its own slot of `per_file`, which was sized beforehand and does not move;
  // `candidates` and `transitions` are just read. Keep it so, as there is no lock here.
  core::parallel_for(candidates.size(), [&](std::size_t i) {
    const FileEntry& file = *candidates[i].first;
    const std::string& hash = *candidates[i].second;
    std::vector<ArchitectureFlow>& out = per_file[i];
    const fs::path absolute = root / file.path;
    auto read = read_regular_file(absolute);
    // The return ends the work on this file alone, leaving its slot empty. The anchors made below
    // pair line numbers with the recorded hash, so the text parsed must be the very content that
    // hash was taken from.
    if (!read.text || content_hash_of(*read.text) != hash || !core::is_valid_utf8(*read.text)) return;
    // The index path, as the generator harvests it: test-code detection
    // looks at the path, and the folder the repository sits in (a checkout
    // under /home/test/, say) must not turn every state access into test
    // code.
    const varn_ast::FileFacts& facts = varn_ast::memoized_file_facts(file.path, *read.text);
    auto anchor = [&](std::uint64_t start, std::uint64_t end) {
      return ArchitectureSourceAnchor{file.path, line32(start), line32(end), hash};
    };
    auto in_test_item = [&](const varn_ast::Span& span) {
      for (const varn_ast::TestRegion& r : facts.test_regions)
        if (r.start_line <= span.start_line && span.end_line <= r.end_line) return true;
      return false;
    };
    const auto file_transitions = transitions.find(file.path);
    for (const varn_ast::ActivationSite& site : facts.activation.sites) {
      // The placeholder is also what callers are compared with below, so it takes part in the
      // matching as well as in the label and id.
      const std::string function = site.function.value_or("<module>");
      std::vector<ArchitectureFlowNode> nodes;
      auto add = [&](std::string kind, std::string id, ArchitectureSourceAnchor where, std::string_view confidence) {
        nodes.push_back({std::move(kind), std::move(id), std::move(where), std::string(kComputed), std::string(confidence)});
      };
      // This node is added unconditionally, so `nodes` is not empty from here on. A callback
      // surface starts out partial and thereby makes the whole flow partial.
      add("entry:" + site.kind, function, anchor(site.start_line, site.end_line),
          site.kind == "callback-surface" ? "partial" : "exact");
      for (const varn_ast::CallSite& c : facts.calls.sites) {
        if (c.caller != function || c.kind != 0 || in_test_item(c.span)) continue;
        const std::string_view confidence = c.unresolved ? "partial" : "exact";
        // The most precise name at hand is taken: resolved target, then receiver, then the bare
        // callee. A callee `open` resolved to `store` gives store::open.
        std::string id = c.resolved ? *c.resolved + "::" + c.callee : c.receiver ? *c.receiver + "::" + c.callee : c.callee;
        add("call:" + std::string(confidence), std::move(id), anchor(c.span.start_line, c.span.end_line), confidence);
      }
      for (const varn_ast::MacroSite& o : facts.calls.macro_sites)
        if (o.caller && *o.caller == function)
          add("opaque:" + o.text, o.text, anchor(o.span.start_line, o.span.end_line), "partial");
      for (const varn_ast::FieldAccess& s : facts.field_accesses) {
        if (s.in_test_file) continue;
        const bool inside = std::any_of(facts.functions.begin(), facts.functions.end(), [&](const varn_ast::FunctionDef& d) {
          const std::string qualified = d.owning_type ? *d.owning_type + "::" + d.name : d.name;
          return qualified == function && d.location.start_line <= s.span.start_line &&
                 s.span.start_line <= d.location.end_line;
        });
        if (!inside) continue;
        add(std::string(access_word(s.kind)), s.receiver ? *s.receiver + "." + s.field : s.field,
            anchor(s.span.start_line, s.span.end_line), "exact");
      }
      for (const varn_ast::EffectCall& e : facts.effect_calls) {
        if (e.in_test || e.caller != function) continue;
        add("effect:" + std::string(effect_word(e.kind)), e.receiver.empty() ? e.callee : e.receiver + "::" + e.callee,
            anchor(e.span.start_line, e.span.end_line), "exact");
      }
      // Transitions are known per file, not per function, so each flow of the file gets them all,
      // placed at the site's own lines and marked partial. One transition is enough to make the
      // file's flows partial.
      if (file_transitions != transitions.end())
        for (const std::string& t : file_transitions->second)
          add("subsystem-transition", t, anchor(site.start_line, site.end_line), "partial");
      // unique removes neighbours alone, so it relies on the sort before it to bring equal nodes
      // together.
      if (nodes.size() >= 2) {
        std::stable_sort(nodes.begin(), nodes.end(), node_before);
        nodes.erase(std::unique(nodes.begin(), nodes.end(), duplicate_nodes), nodes.end());
      }
      ArchitectureFlow flow;
      flow.id = file.path + ":" + std::to_string(site.start_line) + ":" + function;
      flow.label = site.kind + ": " + function;
      flow.provenance = kComputed;
      flow.confidence =
          std::any_of(nodes.begin(), nodes.end(), [](const auto& n) { return n.confidence == "partial"; }) ? "partial"
                                                                                                            : "exact";
      flow.nodes = std::move(nodes);
      out.push_back(std::move(flow));
    }
  });
  for (auto& list : per_file)
    for (ArchitectureFlow& f : list) flows.push_back(std::move(f));
  // Ids compare as text, not by line number: a.vn:100:run comes before a.vn:12:run.
  // flow_from_declaration takes the first match in this order.
  std::stable_sort(flows.begin(), flows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return flows;
}

// ---- authored flows -------------------------------------------------------------------

namespace {

// Tries two proofs in turn. A reference flow that enters at the declared symbol lends its nodes
// and confidence; failing that, a symbol found in the index is enough, and the flow then has no
// nodes. With neither, the declaration yields nothing.
std::optional<ArchitectureFlow> flow_from_declaration(const ArchitectureFlowDecl& d,
                                                      const std::vector<ArchitectureFlow>& reference,
                                                      const std::vector<SymbolEntry>& symbols, const FileHashes& hashes) {
  ArchitectureFlow flow;
  const auto starts_here = [&](const ArchitectureFlow& f) {
    return std::any_of(f.nodes.begin(), f.nodes.end(), [&](const ArchitectureFlowNode& n) {
      return n.target_kind.starts_with("entry:") && n.target_id == d.symbol && n.source && n.source->file == d.file;
    });
  };
  if (auto it = std::find_if(reference.begin(), reference.end(), starts_here); it != reference.end()) {
    flow.confidence = it->confidence;
    flow.nodes = it->nodes;
  } else if (resolve_fact_anchor({d.trigger, d.file, d.symbol}, symbols, hashes)) {
    flow.confidence = "exact";
  } else {
    return std::nullopt;
  }
  flow.id = d.id;
  flow.label = d.label;
  flow.provenance = kAuthored;
  flow.trigger = ArchitectureClaim{d.trigger, std::string(kAuthored)};
  // From here on an unproved part is left out while the flow itself stays; result and failure
  // likewise remain empty when their anchor does not resolve.
  flow.steps = resolve_flow_steps(d.step, symbols, hashes);
  flow.state_reads = resolve_fact_list(d.state_read, symbols, hashes);
  flow.state_writes = resolve_fact_list(d.state_write, symbols, hashes);
  flow.external_effects = resolve_fact_list(d.external_effect, symbols, hashes);
  flow.invariants = resolve_fact_list(d.invariant, symbols, hashes);
  if (d.result) flow.result = resolve_fact_anchor(*d.result, symbols, hashes);
  if (d.failure) flow.failure = resolve_fact_anchor(*d.failure, symbols, hashes);
  return flow;
}

}  // namespace

std::vector<ArchitectureFlow> authored_flows(const std::vector<ArchitectureFlowDecl>& decls,
                                             const std::vector<ArchitectureFlow>& reference,
                                             const std::vector<SymbolEntry>& symbols, const FileHashes& hashes) {
  std::vector<ArchitectureFlow> out;
  for (const ArchitectureFlowDecl& d : decls) {
    // The limit counts proved flows, not declarations, so an unproved one uses up no place. Which
    // flows survive depends on the order of `decls`.
    if (out.size() >= kMaxAuthoredFlows) break;
    if (auto flow = flow_from_declaration(d, reference, symbols, hashes)) out.push_back(std::move(*flow));
  }
  return out;
}

}  // namespace lorvex::architecture
