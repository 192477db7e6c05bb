// Field accesses: reads, writes and destructurings of named members in
// Rust, Go, Python and JavaScript/TypeScript files.
#include "../extractors.hpp"
#include "../functions/extract_common.hpp"

namespace varn_ast {

namespace {

using namespace extract;

// Compares byte ranges, not node identity, so a wrapper that spans exactly the bytes of its only
// child also matches.
bool same_range(TSNode a, TSNode b) {
  return ts_node_start_byte(a) == ts_node_start_byte(b) && ts_node_end_byte(a) == ts_node_end_byte(b);
}

// Compound assignments count like plain ones: Python's `self.n += 1` gives one Write for `n` and
// no Read.
bool assignment_kind(std::string_view kind) {
  return kind_in(kind, {"assignment", "augmented_assignment", "assignment_statement", "assignment_expression",
                        "compound_assignment_expr"});
}

// True when the node is the whole left side of an assignment, or a direct element of a list that
// is. In `a.b.c = 1` the outer access is a write, while the inner `a.b` has that access as its
// parent and stays a read.
bool is_assignment_target(TSNode node) {
  // The walk knows the visited node's parent kind: under any other kind
  // there is no parent node to find.
  if (is_current_node(node) && current_kind.parent_id != nullptr && !assignment_kind(current_kind.parent_kind) &&
      current_kind.parent_kind != "expression_list")
    return false;
  auto parent = parent_of(node);
  if (!parent) return false;
  if (assignment_kind(node_kind(*parent))) {
    auto left = field_child(*parent, "left");
    return left && same_range(*left, node);
  }
  if (kind_is(*parent, "expression_list")) {
    auto statement = parent_of(*parent);
    if (!statement || !kind_is(*statement, "assignment_statement")) return false;
    auto left = field_child(*statement, "left");
    // The list is compared, not the node, because both sides can be lists: in Go's `a.x, b.y =
    // c.z, d.w` only the first two are writes.
    return left && same_range(*left, *parent);
  }
  return false;
}

// An empty `field` means the node had the right kind but no name was found; field_access_step
// drops such a rule.
struct Rule {
  std::optional<std::string> field;
  std::optional<std::string> receiver;
  FieldAccessKind kind = FieldAccessKind::Read;
};

// A missing field name gives no rule, while a missing object only leaves `receiver` empty.
std::optional<Rule> member_rule(TSNode node, std::string_view source, std::string_view field_name,
                                std::string_view object_name) {
  auto field = node_field_text(node, source, field_name);
  if (!field) return std::nullopt;
  return Rule{std::move(field), node_field_text(node, source, object_name),
              is_assignment_target(node) ? FieldAccessKind::Write : FieldAccessKind::Read};
}

// The language is chosen before the kind because grammars reuse names: "attribute" is a member
// access in Python but part of an attribute_item in Rust.
std::optional<Rule> access_rule(TSNode node, std::string_view source, LangGroup group) {
  auto kind = node_kind(node);
  switch (group) {
    case LangGroup::Rust:
      if (kind == "field_expression") return member_rule(node, source, "field", "value");
      if (kind == "field_pattern") {
        auto name = node_field_text(node, source, "name");
        if (!name)
          if (auto id = first_named_child_of_kind(node, "field_identifier")) name = node_text(*id, source);
        return Rule{std::move(name), std::nullopt, FieldAccessKind::Destructure};
      }
      return std::nullopt;
    case LangGroup::Go:
      if (kind == "selector_expression") return member_rule(node, source, "field", "operand");
      return std::nullopt;
    case LangGroup::Python:
      if (kind == "attribute") return member_rule(node, source, "attribute", "object");
      // The count check keeps a childless node from being asked for child 0, which in `Point(x=0)`
      // is the name `x`.
      if (kind == "keyword_pattern" && ts_node_child_count(node) > 0)
        return Rule{node_text(ts_node_child(node, 0), source), std::nullopt, FieldAccessKind::Destructure};
      return std::nullopt;
    case LangGroup::TypeScript:
      if (kind == "member_expression") return member_rule(node, source, "property", "object");
      // In `{a: b}` the key `a` is the field; the local name `b` is not recorded.
      if (kind == "pair_pattern") return Rule{node_field_text(node, source, "key"), std::nullopt, FieldAccessKind::Destructure};
      if (kind == "shorthand_property_identifier_pattern")
        return Rule{node_text(node, source), std::nullopt, FieldAccessKind::Destructure};
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

// Admitting a group here records nothing by itself: access_rule also needs a case for it.
bool field_accesses_collected(LangGroup group) {
  return group != LangGroup::None && group != LangGroup::Cpp && group != LangGroup::Swift;
}

// Appends to `out` and leaves earlier entries in place, so one vector can gather several calls.
void field_access_step(TSNode node, std::string_view source, LangGroup group, bool in_test_file,
                       std::vector<FieldAccess>& out) {
  if (auto rule = access_rule(node, source, group); rule && rule->field && !rule->field->empty()) {
    FieldAccess access;
    access.field = std::move(*rule->field);
    access.receiver = std::move(rule->receiver);
    access.span = node_span(node);
    access.in_test_file = in_test_file;
    access.kind = rule->kind;
    out.push_back(std::move(access));
  }
}

void walk_field_accesses(TSNode root, std::string_view source, std::string_view extension, bool in_test_file,
                         std::vector<FieldAccess>& out) {
  auto group = lang_group(extension);
  if (!field_accesses_collected(group)) return;
  walk_enter_leave(root, [&](TSNode node) {
    field_access_step(node, source, group, in_test_file, out);
    // The walk goes on below a match, since accesses nest: `a.b.c` yields `c` with receiver `a.b`,
    // and `b` with receiver `a`.
    return true;
  }, [](TSNode) {});
}

}  // namespace varn_ast
