/* Lists a syntax tree's visible nodes in pre-order straight from the
 * runtime's subtrees (see flat_list.c). Shared by C and C++. */
#ifndef VARN_AST_FLAT_LIST_H
#define VARN_AST_FLAT_LIST_H

#include <stdint.h>

#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One listed node; the layout of varn_ast::FlatNode. */
typedef struct VarnListedNode {
  uint32_t context[4];
  const void *id;
  uint32_t end;
  uint32_t depth;
  TSSymbol symbol;
  uint16_t missing;
  uint32_t end_byte;
} VarnListedNode;

/* Returned when a node starts before the node listed ahead of it: such a
 * list cannot be searched by start byte. */
#define VARN_LIST_UNORDERED (UINT32_MAX - 1u)

/* Writes the visible nodes under `root` (itself first) to `out` in the
 * order a tree cursor visits them, with the same node values, and returns
 * how many there are; returns VARN_LIST_UNORDERED as above (checked as the
 * nodes are written), and UINT32_MAX when they do not fit in `capacity` or
 * the walk's own stack cannot grow. `out` is written through bytes, so it
 * may be any storage of that layout. */
uint32_t varn_list_tree(TSNode root, void *out, uint32_t capacity);

/* ts_node_child_by_field_id with the same answer for every node and field,
 * its child steps inlined: the harvest asks it for tens of thousands of
 * nodes a file, and the library's step is an out-of-line call per child
 * with a second full lookup for fields naming a hidden child. */
TSNode varn_child_by_field_id(TSNode self, TSFieldId field_id);

#ifdef __cplusplus
}
#endif

#endif
