/* The pre-order list of a tree's visible nodes, read off the runtime's
 * subtrees. A tree cursor gives the same nodes, but every step re-creates
 * its child iterator from the parent and returns through the public node
 * accessors; on large files that walk cost a fifth of the parse. This
 * follows the cursor's own rules (a child is visible when its subtree is
 * or the parent's production aliases it; extras take no alias and no
 * structural index; positions advance by size, then the next child's
 * padding), so the nodes come out identical. */
#include "flat_list.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

/* The runtime's private headers, next to its public include folder. */
#include "../src/language.h"
#include "../src/subtree.h"

enum { kPrefetchAhead = 4 };

typedef struct {
  const Subtree *children;
  uint32_t child_count;
  uint32_t child_index;
  uint32_t structural_child_index;
  const TSSymbol *alias_sequence;
  Length position;
  uint32_t owner; /* listed index of the visible node whose children these are, or UINT32_MAX */
  uint32_t depth; /* depth of the visible nodes among these children */
} Frame;

static void put(void *out, uint32_t index, const VarnListedNode *node) {
  memcpy((unsigned char *)out + (size_t)index * sizeof(VarnListedNode), node, sizeof(VarnListedNode));
}

static void set_end(void *out, uint32_t index, uint32_t end) {
  memcpy((unsigned char *)out + (size_t)index * sizeof(VarnListedNode) + offsetof(VarnListedNode, end), &end,
         sizeof end);
}

/* ts_language_public_symbol, inline: asked for every visible node. */
static inline TSSymbol public_symbol(const TSLanguage *language, TSSymbol symbol) {
  if (symbol == ts_builtin_sym_error) return symbol;
  return language->public_symbol_map[symbol];
}

static inline int push_frame(Frame **frames, uint32_t *size, uint32_t *capacity, const TSLanguage *language,
                      Subtree subtree, Length position, uint32_t owner, uint32_t depth) {
  if (*size == *capacity) {
    uint32_t grown = *capacity ? *capacity * 2 : 64;
    Frame *next = (Frame *)realloc(*frames, (size_t)grown * sizeof(Frame));
    if (!next) return 0;
    *frames = next;
    *capacity = grown;
  }
  Frame *frame = &(*frames)[(*size)++];
  frame->children = ts_subtree_children(subtree);
  frame->child_count = subtree.ptr->child_count;
  frame->child_index = 0;
  frame->structural_child_index = 0;
  frame->alias_sequence = ts_language_alias_sequence(language, subtree.ptr->production_id);
  frame->position = position;
  frame->owner = owner;
  frame->depth = depth;
  /* The walk is bound by loads of scattered subtrees: ask for the first
   * children early, and each further one as the walk moves along (below). */
  for (uint32_t i = 0; i < frame->child_count && i < kPrefetchAhead; ++i)
    if (!frame->children[i].data.is_inline) __builtin_prefetch(frame->children[i].ptr);
  return 1;
}

uint32_t varn_list_tree(TSNode root, void *out, uint32_t capacity) {
  if (ts_node_is_null(root) || capacity == 0) return UINT32_MAX;
  const TSLanguage *language = ts_tree_language(root.tree);
  const Subtree *root_subtree = (const Subtree *)root.id;
  VarnListedNode node;
  memset(&node, 0, sizeof node);
  memcpy(node.context, root.context, sizeof node.context);
  node.id = root.id;
  node.end = 1;
  node.depth = 0;
  node.symbol = ts_node_symbol(root);
  node.missing = ts_node_is_missing(root);
  node.end_byte = ts_node_end_byte(root);
  put(out, 0, &node);
  uint32_t count = 1;
  if (ts_subtree_child_count(*root_subtree) == 0) return count;
  uint32_t last_start = root.context[0];

  Frame *frames = NULL;
  uint32_t size = 0, frame_capacity = 0;
  Length start = {root.context[0], {root.context[1], root.context[2]}};
  if (!push_frame(&frames, &size, &frame_capacity, language, *root_subtree, start, 0, 1)) return UINT32_MAX;
  while (size > 0) {
    Frame *frame = &frames[size - 1];
    if (frame->child_index == frame->child_count) {
      if (frame->owner != UINT32_MAX) set_end(out, frame->owner, count);
      --size;
      continue;
    }
    const Subtree *child = &frame->children[frame->child_index];
    Length position = frame->position;
    bool visible = ts_subtree_visible(*child);
    TSSymbol alias = 0;
    if (!ts_subtree_extra(*child)) {
      if (frame->alias_sequence) {
        alias = frame->alias_sequence[frame->structural_child_index];
        if (alias) visible = true;
      }
      frame->structural_child_index++;
    }
    frame->position = length_add(frame->position, ts_subtree_size(*child));
    frame->child_index++;
    if (frame->child_index < frame->child_count) {
      Subtree next = frame->children[frame->child_index];
      frame->position = length_add(frame->position, ts_subtree_padding(next));
      uint32_t ahead = frame->child_index + kPrefetchAhead - 1;
      if (ahead < frame->child_count && !frame->children[ahead].data.is_inline)
        __builtin_prefetch(frame->children[ahead].ptr);
    }
    uint32_t depth = frame->depth;
    uint32_t owner = UINT32_MAX;
    if (visible) {
      if (count == capacity) {
        free(frames);
        return UINT32_MAX;
      }
      if (position.bytes < last_start) {
        free(frames);
        return VARN_LIST_UNORDERED;
      }
      last_start = position.bytes;
      node.context[0] = position.bytes;
      node.context[1] = position.extent.row;
      node.context[2] = position.extent.column;
      node.context[3] = alias;
      node.id = child;
      node.end = count + 1;
      node.depth = depth;
      node.symbol = public_symbol(language, alias ? alias : ts_subtree_symbol(*child));
      node.missing = ts_subtree_missing(*child);
      node.end_byte = position.bytes + ts_subtree_size(*child).bytes;
      put(out, count, &node);
      owner = count++;
      depth++;
    }
    if (ts_subtree_child_count(*child) > 0 &&
        !push_frame(&frames, &size, &frame_capacity, language, *child, position, owner, depth)) {
      free(frames);
      return UINT32_MAX;
    }
  }
  free(frames);
  return count;
}

/* The library's child iterator (node.c), kept here so each step inlines. */
typedef struct {
  Subtree parent;
  const TSTree *tree;
  Length position;
  uint32_t child_index;
  uint32_t structural_child_index;
  const TSSymbol *alias_sequence;
} ChildSteps;

static inline Subtree node_subtree(TSNode node) { return *(const Subtree *)node.id; }

static inline ChildSteps child_steps(TSNode node) {
  ChildSteps steps;
  memset(&steps, 0, sizeof steps);
  Subtree subtree = node_subtree(node);
  steps.tree = node.tree;
  if (ts_subtree_child_count(subtree) == 0) return steps;
  steps.parent = subtree;
  steps.position.bytes = node.context[0];
  steps.position.extent.row = node.context[1];
  steps.position.extent.column = node.context[2];
  steps.alias_sequence = ts_language_alias_sequence(ts_tree_language(node.tree), subtree.ptr->production_id);
  return steps;
}

static inline bool next_child(ChildSteps *steps, TSNode *result) {
  if (!steps->parent.ptr || steps->child_index == steps->parent.ptr->child_count) return false;
  const Subtree *child = &ts_subtree_children(steps->parent)[steps->child_index];
  TSSymbol alias = 0;
  if (!ts_subtree_extra(*child)) {
    if (steps->alias_sequence) alias = steps->alias_sequence[steps->structural_child_index];
    steps->structural_child_index++;
  }
  if (steps->child_index > 0) steps->position = length_add(steps->position, ts_subtree_padding(*child));
  result->context[0] = steps->position.bytes;
  result->context[1] = steps->position.extent.row;
  result->context[2] = steps->position.extent.column;
  result->context[3] = alias;
  result->id = child;
  result->tree = steps->tree;
  steps->position = length_add(steps->position, ts_subtree_size(*child));
  steps->child_index++;
  return true;
}

static inline TSNode null_node(void) {
  TSNode node;
  memset(&node, 0, sizeof node);
  return node;
}

/* ts_node__is_relevant(node, true). */
static inline bool visible_node(TSNode node) { return ts_subtree_visible(node_subtree(node)) || node.context[3]; }

/* ts_node_child_count. */
static inline uint32_t visible_child_count(TSNode node) {
  Subtree subtree = node_subtree(node);
  return ts_subtree_child_count(subtree) > 0 ? subtree.ptr->visible_child_count : 0;
}

/* ts_node_child(node, 0): the first visible child, looked for through
 * hidden children. */
static TSNode first_visible_child(TSNode node) {
  TSNode result = node;
  bool descended = true;
  while (descended) {
    descended = false;
    TSNode child;
    ChildSteps steps = child_steps(result);
    while (next_child(&steps, &child)) {
      if (visible_node(child)) return child;
      if (visible_child_count(child) > 0) {
        descended = true;
        result = child;
        break;
      }
    }
  }
  return null_node();
}

TSNode varn_child_by_field_id(TSNode self, TSFieldId field_id) {
recur:
  if (!field_id || visible_child_count(self) == 0) return null_node();
  const TSLanguage *language = ts_tree_language(self.tree);
  if (language->field_count == 0) return null_node();
  TSMapSlice slice = language->field_map_slices[node_subtree(self).ptr->production_id];
  const TSFieldMapEntry *field_map = &language->field_map_entries[slice.index];
  const TSFieldMapEntry *field_map_end = field_map + slice.length;
  if (field_map == field_map_end) return null_node();
  /* The entries are sorted by field id: narrow them to this field's. */
  while (field_map->field_id < field_id) {
    field_map++;
    if (field_map == field_map_end) return null_node();
  }
  while (field_map_end[-1].field_id > field_id) {
    field_map_end--;
    if (field_map == field_map_end) return null_node();
  }
  TSNode child;
  ChildSteps steps = child_steps(self);
  while (next_child(&steps, &child)) {
    if (ts_subtree_extra(node_subtree(child))) continue;
    uint32_t index = steps.structural_child_index - 1;
    if (index < field_map->child_index) continue;
    /* A hidden child's fields belong to its visible parent. */
    if (field_map->inherited) {
      if (field_map + 1 == field_map_end) {
        self = child;
        goto recur;
      }
      TSNode result = varn_child_by_field_id(child, field_id);
      if (result.id) return result;
      field_map++;
      if (field_map == field_map_end) return null_node();
    } else if (visible_node(child)) {
      return child;
    } else if (visible_child_count(child) > 0) {
      /* A field naming a hidden node stands for its first visible child. */
      return first_visible_child(child);
    } else {
      field_map++;
      if (field_map == field_map_end) return null_node();
    }
  }
  return null_node();
}
