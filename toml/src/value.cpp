/*
 * Builds, searches, compares and sorts the tree of values that a TOML text is held in. A table
 * keeps its entries in a vector, and its sorted flag decides how they are treated: find uses
 * binary search and insert keeps key order when it is set, otherwise find scans and insert
 * appends. Code that sets the flag must therefore have the entries in key order first. sort_tree
 * brings a whole tree into that state, and to_value_tree does the same to a copy.
 */
#include "toml/value.hpp"

#include <algorithm>
#include <cmath>

namespace toml {

Value Value::make_string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

Value Value::make_integer(std::int64_t i) {
  Value v;
  v.kind = Kind::Integer;
  v.integer = i;
  return v;
}

Value Value::make_float(double f) {
  Value v;
  v.kind = Kind::Float;
  v.floating = f;
  return v;
}

Value Value::make_boolean(bool b) {
  Value v;
  v.kind = Kind::Boolean;
  v.boolean = b;
  return v;
}

Value Value::make_datetime(std::string canonical_text) {
  Value v;
  v.kind = Kind::Datetime;
  v.text = std::move(canonical_text);
  return v;
}

Value Value::make_array() {
  Value v;
  v.kind = Kind::Array;
  return v;
}

// Like make_sorted_table, this sets no kind, so both depend on a default Value being an empty
// table.
Value Value::make_table() { return Value{}; }

Value Value::make_sorted_table() {
  Value v;
  v.sorted = true;
  return v;
}

bool Value::is_array_of_tables() const {
  // An empty array does not count, since it has no element to show that it holds tables.
  if (kind != Kind::Array || items.empty()) return false;
  for (const auto& item : items)
    if (item.kind != Kind::Table) return false;
  return true;
}

const Value* Value::find(std::string_view key) const {
  if (sorted) {
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& e, std::string_view k) { return e.key < k; });
    return it != entries.end() && it->key == key ? &it->value : nullptr;
  }
  for (const auto& e : entries)
    if (e.key == key) return &e.value;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value&>(*this).find(key));
}

// Existing keys are not looked for, so a caller that needs unique keys has to call find first. The
// returned reference points into the entries vector and is invalid after the next insert into the
// same table.
Value& Value::insert(std::string key, Value value, Span key_span) {
  if (sorted) {
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& e, const std::string& k) { return e.key < k; });
    it = entries.insert(it, Entry{std::move(key), std::move(value), key_span});
    return it->value;
  }
  entries.push_back(Entry{std::move(key), std::move(value), key_span});
  return entries.back().value;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::String:
    case Kind::Datetime:
      return a.text == b.text;
    case Kind::Integer:
      return a.integer == b.integer;
    case Kind::Float:
      // NaN matches NaN here, unlike in plain floating-point comparison, so a tree holding one can
      // equal its copy.
      return a.floating == b.floating || (std::isnan(a.floating) && std::isnan(b.floating));
    case Kind::Boolean:
      return a.boolean == b.boolean;
    case Kind::Array:
      return a.items == b.items;
    case Kind::Table: {
      if (a.entries.size() != b.entries.size()) return false;
      // With equal sizes and unique keys, finding each entry of a in b is enough. Entry order
      // plays no part.
      for (const auto& e : a.entries) {
        const Value* other = b.find(e.key);
        if (!other || !(*other == e.value)) return false;
      }
      return true;
    }
  }
  return false;
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::String: return "string";
    case Kind::Integer: return "integer";
    case Kind::Float: return "float";
    case Kind::Boolean: return "boolean";
    case Kind::Datetime: return "datetime";
    case Kind::Array: return "array";
    case Kind::Table: return "table";
  }
  return "value";
}

void sort_tree(Value& value) {
  // Iterative: the parser bounds nesting, but a tree built in memory may not.
  std::vector<Value*> stack{&value};
  while (!stack.empty()) {
    Value* v = stack.back();
    stack.pop_back();
    v->span = {};
    v->origin = Origin::Value;
    if (v->kind == Kind::Table) {
      if (!v->sorted) {
        // Sorting comes before the child pointers are pushed, because it moves entries and would
        // leave those pointers on the wrong values. Tables already sorted skip this but are still
        // descended into.
        std::stable_sort(v->entries.begin(), v->entries.end(),
                         [](const Entry& a, const Entry& b) { return a.key < b.key; });
        v->sorted = true;
      }
      for (auto& e : v->entries) {
        e.key_span = {};
        stack.push_back(&e.value);
      }
    } else if (v->kind == Kind::Array) {
      for (auto& item : v->items) stack.push_back(&item);
    }
  }
}

Value to_value_tree(Value value) {
  sort_tree(value);
  return value;
}

}  // namespace toml
