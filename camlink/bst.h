// Ordered table of opaque items on an unbalanced binary search tree.
//
// The caller supplies the comparison and, if it wants, the allocator. Insertion
// never rebalances. Traversers walk the items in order without parent links:
// each keeps at most BST_MAX_HEIGHT ancestors of its current node, and whenever
// an operation would need a deeper path the whole tree is rebalanced in place
// (tree to vine, vine to balanced tree) and the operation starts over.
// Deletion and rebalancing bump bst_generation so that traversers know their
// saved path is stale and rebuild it on their next move.
//
// Null table, item and traverser arguments are programming errors and end the
// process with an assertion; allocation failures come back as null results.
#ifndef CAMLINK_BST_H
#define CAMLINK_BST_H

#include <cstddef>
#include <cstdint>

#define BST_MAX_HEIGHT 32

// Negative when a orders before b, 0 when equal, positive after.
typedef int bst_comparison_func(const void *bst_a, const void *bst_b, void *bst_param);
typedef void bst_item_func(void *bst_item, void *bst_param);
typedef void *bst_copy_func(void *bst_item, void *bst_param);

struct bst_allocator {
    void *(*bst_allocate)(bst_allocator *bst_alloc, size_t bst_size);
    void (*bst_release)(bst_allocator *bst_alloc, void *bst_block);
};

// malloc and free behind the allocator interface.
void *bst_malloc(bst_allocator *bst_alloc, size_t bst_size);
void bst_free(bst_allocator *bst_alloc, void *bst_block);
extern bst_allocator bst_allocator_default;

struct bst_node {
    bst_node *bst_link[2]; // [0] smaller items, [1] greater items
    void *bst_data;
};

// bst_root comes first: the table stands in as the parent of the root.
struct bst_table {
    bst_node *bst_root;
    bst_comparison_func *bst_compare;
    void *bst_param;
    bst_allocator *bst_alloc;
    uint32_t bst_count;
    uint32_t bst_generation;
};

struct bst_traverser {
    bst_table *bst_tree;
    struct bst_node *bst_node;                    // null: the null position
    struct bst_node *bst_stack[BST_MAX_HEIGHT];   // ancestors, root first
    size_t bst_height;
    uint32_t bst_generation;
};

bst_table *bst_create(bst_comparison_func *compare, void *param, bst_allocator *allocator);
bst_table *bst_copy(bst_table *org, bst_copy_func *copy, bst_item_func *destroy,
                    bst_allocator *allocator);
void bst_destroy(bst_table *tree, bst_item_func *destroy);
void **bst_probe(bst_table *tree, void *item);
void *bst_insert(bst_table *tree, void *item);
void *bst_replace(bst_table *tree, void *item);
void *bst_delete(bst_table *tree, const void *item);
void *bst_find(const bst_table *tree, const void *item);
void bst_assert_insert(bst_table *tree, void *item);
void *bst_assert_delete(bst_table *tree, void *item);
void bst_balance(bst_table *tree);

void bst_t_init(bst_traverser *trav, bst_table *tree);
void *bst_t_first(bst_traverser *trav, bst_table *tree);
void *bst_t_last(bst_traverser *trav, bst_table *tree);
void *bst_t_find(bst_traverser *trav, bst_table *tree, void *item);
void *bst_t_insert(bst_traverser *trav, bst_table *tree, void *item);
void *bst_t_copy(bst_traverser *trav, const bst_traverser *src);
void *bst_t_next(bst_traverser *trav);
void *bst_t_prev(bst_traverser *trav);
void *bst_t_cur(bst_traverser *trav);
void *bst_t_replace(bst_traverser *trav, void *new_item);

#endif
