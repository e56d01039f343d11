// Ordered table on an unbalanced binary search tree; see bst.h.
//
// The misuse checks of this unit must stay active in every build type, so
// NDEBUG is lifted before <cassert> comes in.
#undef NDEBUG
#include "bst.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps pointers to the caller's items in comparison order and offers lookup, insertion, deletion,
// copying and walks in both directions, all without recursion. Insertion and deletion carry a
// pointer to the link they came through, so the root needs no case of its own. A traverser holds a
// node and the stack of its ancestors; bst_delete and bst_balance change the table's generation,
// and trav_step compares it with the saved one before using that stack. Nodes and table come from
// the table's own allocator and go back to it. After bst_destroy no traverser may be moved on that
// table.
void *bst_malloc(bst_allocator *bst_alloc, size_t bst_size)
{
    assert(bst_alloc != nullptr && bst_size > 0);
    return std::malloc(bst_size);
}

void bst_free(bst_allocator *bst_alloc, void *bst_block)
{
    // std::free would accept null, but this interface treats a null block as a caller's mistake.
    assert(bst_alloc != nullptr && bst_block != nullptr);
    std::free(bst_block);
}

bst_allocator bst_allocator_default = {bst_malloc, bst_free};

namespace {

// The allocator receives itself as first argument, so a custom one can reach state stored next to
// it. The node comes back with its fields unset: the caller must fill both links and the item, or
// handle null.
bst_node *node_alloc(bst_table *tree)
{
    return static_cast<bst_node *>(tree->bst_alloc->bst_allocate(tree->bst_alloc, sizeof(bst_node)));
}

void node_release(bst_table *tree, bst_node *node)
{
    tree->bst_alloc->bst_release(tree->bst_alloc, node);
}

// Rebuilds the ancestor stack of the current node after the table changed
// shape under the traverser (deletion or rebalancing).
void trav_refresh(bst_traverser *trav)
{
    assert(trav != nullptr);
    bst_table *tree = trav->bst_tree;
    trav->bst_generation = tree->bst_generation;
    // The null position has no path to rebuild; trav_step starts from one end of the tree there.
    if (trav->bst_node != nullptr) {
        bst_comparison_func *cmp = tree->bst_compare;
        void *param = tree->bst_param;
        bst_node *node = trav->bst_node;
        trav->bst_height = 0;
        // The loop ends on the node's address and uses the items only to choose a side. The
        // current node must therefore still be in the table, and its item must still sort where
        // the node hangs; a traverser whose own node was deleted must not be moved.
        for (bst_node *i = tree->bst_root; i != node;) {
            assert(trav->bst_height < BST_MAX_HEIGHT);
            assert(i != nullptr);
            trav->bst_stack[trav->bst_height++] = i;
            i = i->bst_link[cmp(node->bst_data, i->bst_data, param) > 0];
        }
    }
}

// Turns the tree below the pseudo-node into a vine: every node has only a
// left child, the greatest item at the top.
void tree_to_vine(bst_node *pseudo)
{
    bst_node *q = pseudo;
    bst_node *p = pseudo->bst_link[0];
    while (p != nullptr) {
        // A node without a right child is in its final place, so the walk moves down. Otherwise a
        // left rotation lifts the right child above it, and the lifted node is examined next. With
        // 2 above 1 and 3, 3 is lifted over 2 and the vine reads 3, 2, 1 from the top.
        if (p->bst_link[1] == nullptr) {
            q = p;
            p = p->bst_link[0];
        } else {
            bst_node *r = p->bst_link[1];
            p->bst_link[1] = r->bst_link[0];
            r->bst_link[0] = p;
            p = r;
            q->bst_link[0] = r;
        }
    }
}

// k right rotations down the left spine, starting below root.
void compress(bst_node *root, unsigned long count)
{
    while (count--) {
        // Each round lifts black over red. The right subtree of black holds the items between the
        // two, so it becomes the left subtree of red and the order is kept. The next round starts
        // below black, so the spine needs at least 2 * count nodes or a null link would be
        // followed.
        bst_node *red = root->bst_link[0];
        bst_node *black = red->bst_link[0];
        root->bst_link[0] = black;
        red->bst_link[0] = black->bst_link[1];
        black->bst_link[1] = red;
        root = black;
    }
}

// Folds a vine of bst_count nodes into a tree of least height, so the count must match the real
// number of nodes. For 5 nodes, leaves becomes 6 - 4 = 2; compressing twice leaves a spine of 3,
// and one more rotation leaves a spine of 1 and a height of 3.
void vine_to_tree(bst_table *tree, bst_node *pseudo)
{
    unsigned long n = tree->bst_count;
    unsigned long leaves = n + 1;
    for (;;) {
        // Clears the lowest set bit until one is left, which gives the greatest power of two not
        // above n + 1. What exceeds it is the number of nodes in the incomplete bottom level.
        unsigned long next = leaves & (leaves - 1);
        if (next == 0) break;
        leaves = next;
    }
    leaves = n + 1 - leaves;

    compress(pseudo, leaves);
    unsigned long vine = n - leaves;
    unsigned long height = 1 + (leaves > 0);
    while (vine > 1) {
        compress(pseudo, vine / 2);
        vine /= 2;
        height++;
    }

    // Callers start over after balancing and rely on the path then fitting their stack; with a
    // taller tree they would restart without end.
    if (height > BST_MAX_HEIGHT) {
        std::fprintf(stderr, "libavl: Tree too big (%lu nodes) to handle.", (unsigned long)tree->bst_count);
        std::exit(EXIT_FAILURE);
    }
}

// Frees the partial copy of a failed bst_copy. The new nodes on the stack
// have received neither their item nor their right subtree yet.
void copy_error_recovery(bst_node **stack, int height, bst_table *new_tree, bst_item_func *destroy)
{
    assert(stack != nullptr && height >= 0 && new_tree != nullptr);
    // New nodes sit at the odd indexes. The bottom pair is left out because index 1 is the
    // pseudo-node, which is not part of the new table. A null item makes bst_destroy skip the
    // callback, and a null right link keeps it from following an unset pointer.
    for (; height > 2; height -= 2) {
        stack[height - 1]->bst_data = nullptr;
        stack[height - 1]->bst_link[1] = nullptr;
    }
    bst_destroy(new_tree, destroy);
}

// Traverser to the least (dir 0) or greatest (dir 1) item, pushing the nodes
// passed; a path longer than the stack rebalances the table and starts over.
void *trav_extreme(bst_traverser *trav, bst_table *tree, int dir)
{
    for (;;) {
        trav->bst_tree = tree;
        trav->bst_height = 0;
        trav->bst_generation = tree->bst_generation;
        bst_node *x = tree->bst_root;
        bool restart = false;
        if (x != nullptr) {
            while (x->bst_link[dir] != nullptr) {
                if (trav->bst_height >= BST_MAX_HEIGHT) {
                    // Balancing moves nodes, so the path gathered so far is void; the next round
                    // reads root and generation again.
                    bst_balance(tree);
                    restart = true;
                    break;
                }
                trav->bst_stack[trav->bst_height++] = x;
                x = x->bst_link[dir];
            }
        }
        if (restart) continue;
        trav->bst_node = x;
        return x != nullptr ? x->bst_data : nullptr;
    }
}

// One step in order (dir 1, next) or against it (dir 0, prev).
void *trav_step(bst_traverser *trav, int dir)
{
    for (;;) {
        if (trav->bst_generation != trav->bst_tree->bst_generation) trav_refresh(trav);

        bst_node *x = trav->bst_node;
        // From the null position, next yields the least item and prev the greatest, hence the
        // reversed direction.
        if (x == nullptr) return trav_extreme(trav, trav->bst_tree, !dir);

        // The neighbour is the nearest node of the subtree on that side: one link in the
        // direction, then as far as possible the other way.
        if (x->bst_link[dir] != nullptr) {
            bool restart = false;
            if (trav->bst_height >= BST_MAX_HEIGHT) {
                restart = true;
            } else {
                trav->bst_stack[trav->bst_height++] = x;
                x = x->bst_link[dir];
                while (x->bst_link[!dir] != nullptr) {
                    if (trav->bst_height >= BST_MAX_HEIGHT) {
                        restart = true;
                        break;
                    }
                    trav->bst_stack[trav->bst_height++] = x;
                    x = x->bst_link[!dir];
                }
            }
            if (restart) {
                // The current node is unchanged; the refresh at the top
                // rebuilds its path in the balanced tree.
                bst_balance(trav->bst_tree);
                continue;
            }
        } else {
            bst_node *y;
            // Without such a subtree, climb until a step comes from the other side. In a tree with
            // 2 above 1 and 3, next from 1 stops at 2, while next from 3 climbs past 2, runs out
            // of ancestors and ends at the null position.
            do {
                if (trav->bst_height == 0) {
                    trav->bst_node = nullptr;
                    return nullptr;
                }
                y = x;
                x = trav->bst_stack[--trav->bst_height];
            } while (y == x->bst_link[dir]);
        }
        trav->bst_node = x;
        return x->bst_data;
    }
}

} // namespace

// A null allocator selects malloc and free. The table keeps the allocator's address, so a custom
// allocator must outlive it. Returns null when the allocation fails.
bst_table *bst_create(bst_comparison_func *compare, void *param, bst_allocator *allocator)
{
    assert(compare != nullptr);
    if (allocator == nullptr) allocator = &bst_allocator_default;
    bst_table *tree = static_cast<bst_table *>(allocator->bst_allocate(allocator, sizeof(bst_table)));
    if (tree == nullptr) return nullptr;
    tree->bst_root = nullptr;
    tree->bst_compare = compare;
    tree->bst_param = param;
    tree->bst_alloc = allocator;
    tree->bst_count = 0;
    tree->bst_generation = 0;
    return tree;
}

// Returns the stored item, which may be another object than the argument if the two compare equal.
void *bst_find(const bst_table *tree, const void *item)
{
    assert(tree != nullptr && item != nullptr);
    for (const bst_node *p = tree->bst_root; p != nullptr;) {
        int cmp = tree->bst_compare(item, p->bst_data, tree->bst_param);
        if (cmp < 0)
            p = p->bst_link[0];
        else if (cmp > 0)
            p = p->bst_link[1];
        else
            return p->bst_data;
    }
    return nullptr;
}

// Returns the address of the item field of the matching node, or of a new node if there was none;
// null means only that the allocation failed. A caller may write through it, as bst_replace does,
// but only an item that compares equal, or the order breaks.
void **bst_probe(bst_table *tree, void *item)
{
    assert(tree != nullptr && item != nullptr);
    bst_node **slot = &tree->bst_root; // the link the new leaf would hang on
    for (bst_node *p = *slot; p != nullptr; p = *slot) {
        int cmp = tree->bst_compare(item, p->bst_data, tree->bst_param);
        if (cmp == 0) return &p->bst_data;
        slot = &p->bst_link[cmp > 0];
    }
    bst_node *n = node_alloc(tree);
    if (n == nullptr) return nullptr;
    // The generation stays as it is: a new leaf changes no existing node's ancestors, so saved
    // traverser paths remain valid.
    tree->bst_count++;
    n->bst_link[0] = n->bst_link[1] = nullptr;
    n->bst_data = item;
    *slot = n;
    return &n->bst_data;
}

// Null covers three outcomes: the item was inserted, this very pointer was already stored, or the
// allocation failed. Anything else is the equal item that stays in the table.
void *bst_insert(bst_table *table, void *item)
{
    void **p = bst_probe(table, item);
    return p == nullptr || *p == item ? nullptr : *p;
}

// Inserts the item if no equal one exists. Otherwise it takes the place of the old item, which is
// returned so that the caller can dispose of it.
void *bst_replace(bst_table *table, void *item)
{
    void **p = bst_probe(table, item);
    if (p == nullptr || *p == item) return nullptr;
    void *r = *p;
    *p = item;
    return r;
}

// Unlinks and releases the node but not the item, which goes back to the caller; null means that
// nothing matched.
void *bst_delete(bst_table *tree, const void *item)
{
    assert(tree != nullptr && item != nullptr);
    // slot is the link from the parent (the table for the root) to p.
    bst_node **slot = &tree->bst_root;
    bst_node *p = *slot;
    for (;;) {
        if (p == nullptr) return nullptr;
        int cmp = tree->bst_compare(item, p->bst_data, tree->bst_param);
        if (cmp == 0) break;
        slot = &p->bst_link[cmp > 0];
        p = *slot;
    }
    void *found = p->bst_data;

    // With no right subtree, the left one, possibly empty, simply moves up.
    if (p->bst_link[1] == nullptr) {
        *slot = p->bst_link[0];
    } else {
        bst_node *r = p->bst_link[1];
        // The right child is itself the next greater item, so it moves up and takes over the left
        // subtree.
        if (r->bst_link[0] == nullptr) {
            r->bst_link[0] = p->bst_link[0];
            *slot = r;
        } else {
            bst_node *s;
            // Otherwise the successor is the leftmost node s of the right subtree, and r ends as
            // its parent. The right subtree of s must go to r before s receives the links of p,
            // since that overwrites it.
            for (;;) {
                s = r->bst_link[0];
                if (s->bst_link[0] == nullptr) break;
                r = s;
            }
            r->bst_link[0] = s->bst_link[1];
            s->bst_link[0] = p->bst_link[0];
            s->bst_link[1] = p->bst_link[1];
            *slot = s;
        }
    }

    node_release(tree, p);
    tree->bst_count--;
    tree->bst_generation++;
    return found;
}

// Rebuilds the tree in place without allocating or calling the comparison. Nodes keep their
// addresses and items, so a traverser's current node stays valid and only its path has to be
// rebuilt.
void bst_balance(bst_table *tree)
{
    assert(tree != nullptr);
    // A node of our own stands for the table as the parent of the root.
    bst_node pseudo;
    pseudo.bst_link[0] = tree->bst_root;
    pseudo.bst_link[1] = nullptr;
    pseudo.bst_data = nullptr;
    tree_to_vine(&pseudo);
    vine_to_tree(tree, &pseudo);
    tree->bst_root = pseudo.bst_link[0];
    tree->bst_generation++;
}

// A null table is accepted here, but bst_t_next and bst_t_prev assert that one is set.
void bst_t_init(bst_traverser *trav, bst_table *tree)
{
    trav->bst_tree = tree;
    trav->bst_node = nullptr;
    trav->bst_height = 0;
    trav->bst_generation = tree != nullptr ? tree->bst_generation : 0;
}

void *bst_t_first(bst_traverser *trav, bst_table *tree)
{
    assert(tree != nullptr && trav != nullptr);
    return trav_extreme(trav, tree, 0);
}

void *bst_t_last(bst_traverser *trav, bst_table *tree)
{
    assert(tree != nullptr && trav != nullptr);
    return trav_extreme(trav, tree, 1);
}

void *bst_t_find(bst_traverser *trav, bst_table *tree, void *item)
{
    assert(trav != nullptr && tree != nullptr && item != nullptr);
restart:
    trav->bst_tree = tree;
    trav->bst_height = 0;
    trav->bst_generation = tree->bst_generation;
    for (bst_node *p = tree->bst_root; p != nullptr;) {
        int cmp = tree->bst_compare(item, p->bst_data, tree->bst_param);
        bst_node *q;
        if (cmp < 0)
            q = p->bst_link[0];
        else if (cmp > 0)
            q = p->bst_link[1];
        else {
            trav->bst_node = p;
            return p->bst_data;
        }
        if (trav->bst_height >= BST_MAX_HEIGHT) {
            // The path no longer fits the stack; the search begins again from the new root.
            bst_balance(trav->bst_tree);
            goto restart;
        }
        trav->bst_stack[trav->bst_height++] = p;
        p = q;
    }
    // A failed search leaves the null position, from which next goes to the least item.
    trav->bst_height = 0;
    trav->bst_node = nullptr;
    return nullptr;
}

// Leaves the traverser on the item returned: the new one, or the equal one already stored, which
// is not replaced. If the allocation fails, it returns null and the traverser is at the null
// position.
void *bst_t_insert(bst_traverser *trav, bst_table *tree, void *item)
{
    assert(tree != nullptr && item != nullptr);
restart:
    trav->bst_tree = tree;
    trav->bst_height = 0;
    bst_node **slot = &tree->bst_root;
    for (bst_node *p = *slot; p != nullptr; p = *slot) {
        int cmp = tree->bst_compare(item, p->bst_data, tree->bst_param);
        if (cmp == 0) {
            trav->bst_node = p;
            trav->bst_generation = tree->bst_generation;
            return p->bst_data;
        }
        if (trav->bst_height >= BST_MAX_HEIGHT) {
            bst_balance(tree);
            goto restart;
        }
        trav->bst_stack[trav->bst_height++] = p;
        slot = &p->bst_link[cmp > 0];
    }
    bst_node *n = node_alloc(tree);
    trav->bst_node = n;
    trav->bst_generation = tree->bst_generation;
    if (n == nullptr) {
        trav->bst_height = 0;
        return nullptr;
    }
    n->bst_link[0] = n->bst_link[1] = nullptr;
    n->bst_data = item;
    *slot = n;
    tree->bst_count++;
    return item;
}

void *bst_t_copy(bst_traverser *trav, const bst_traverser *src)
{
    assert(trav != nullptr && src != nullptr);
    if (trav != src) {
        trav->bst_tree = src->bst_tree;
        trav->bst_node = src->bst_node;
        trav->bst_generation = src->bst_generation;
        // A stale source has no usable path, so only node and generation are copied; the old
        // generation makes the next move of the copy rebuild the stack. Otherwise just the
        // bst_height entries in use are copied, as the rest may be unset.
        if (trav->bst_tree != nullptr && trav->bst_generation == trav->bst_tree->bst_generation) {
            trav->bst_height = src->bst_height;
            std::memcpy(trav->bst_stack, src->bst_stack, sizeof trav->bst_stack[0] * trav->bst_height);
        }
    }
    return trav->bst_node != nullptr ? trav->bst_node->bst_data : nullptr;
}

void *bst_t_next(bst_traverser *trav)
{
    assert(trav != nullptr && trav->bst_tree != nullptr);
    return trav_step(trav, 1);
}

void *bst_t_prev(bst_traverser *trav)
{
    assert(trav != nullptr && trav->bst_tree != nullptr);
    return trav_step(trav, 0);
}

void *bst_t_cur(bst_traverser *trav)
{
    assert(trav != nullptr);
    return trav->bst_node != nullptr ? trav->bst_node->bst_data : nullptr;
}

// Nothing is compared here, so the new item must sort exactly where the old one did. The old item
// goes back to the caller.
void *bst_t_replace(bst_traverser *trav, void *new_item)
{
    assert(trav != nullptr && trav->bst_node != nullptr && new_item != nullptr);
    void *old = trav->bst_node->bst_data;
    trav->bst_node->bst_data = new_item;
    return old;
}

void bst_destroy(bst_table *tree, bst_item_func *destroy)
{
    assert(tree != nullptr);
    bst_node *q;
    for (bst_node *p = tree->bst_root; p != nullptr; p = q) {
        // Right rotations bring up the left child until a node has none; that node can be freed
        // and the walk goes on to its right. This needs neither recursion nor a stack, whatever
        // the depth.
        if (p->bst_link[0] == nullptr) {
            q = p->bst_link[1];
            if (destroy != nullptr && p->bst_data != nullptr) destroy(p->bst_data, tree->bst_param);
            node_release(tree, p);
        } else {
            q = p->bst_link[0];
            p->bst_link[0] = q->bst_link[1];
            q->bst_link[1] = p;
        }
    }
    // The table goes last, because the loop reads its callback parameter and allocator.
    tree->bst_alloc->bst_release(tree->bst_alloc, tree);
}

// A null allocator means that of the source, unlike in bst_create. A null copy function makes both
// tables share the items. The source may be rebalanced on the way, which is why it is not const.
bst_table *bst_copy(bst_table *org, bst_copy_func *copy, bst_item_func *destroy, bst_allocator *allocator)
{
    assert(org != nullptr);
    for (;;) {
        bst_table *copy_tree =
            bst_create(org->bst_compare, org->bst_param, allocator != nullptr ? allocator : org->bst_alloc);
        if (copy_tree == nullptr) return nullptr;
        copy_tree->bst_count = org->bst_count;
        // An empty source must end here, or the loop below would visit the pseudo-node and hand
        // its null item to the copy function.
        if (copy_tree->bst_count == 0) return copy_tree;

        // Pairs (org node, new node); the bottom pair is the two tables'
        // stand-ins for the parent of the root.
        bst_node *stack[2 * (BST_MAX_HEIGHT + 1)];
        int height = 0;
        bst_node org_pseudo;
        org_pseudo.bst_link[0] = org->bst_root;
        org_pseudo.bst_link[1] = nullptr;
        org_pseudo.bst_data = nullptr;
        bst_node new_pseudo;
        new_pseudo.bst_link[0] = nullptr;
        new_pseudo.bst_link[1] = nullptr;
        new_pseudo.bst_data = nullptr;

        const bst_node *x = &org_pseudo;
        bst_node *y = &new_pseudo;
        bool rebalanced = false;
        for (;;) {
            while (x->bst_link[0] != nullptr) {
                // The stack has room for the pseudo pair and BST_MAX_HEIGHT real pairs. Before the
                // partial copy is freed, the unset fields of the newest node, which is not on the
                // stack yet, have to be cleared.
                if (height >= 2 * (BST_MAX_HEIGHT + 1)) {
                    y->bst_data = nullptr;
                    y->bst_link[0] = y->bst_link[1] = nullptr;
                    copy_tree->bst_root = new_pseudo.bst_link[0];
                    copy_error_recovery(stack, height, copy_tree, destroy);
                    bst_balance(org);
                    rebalanced = true;
                    break;
                }
                y->bst_link[0] = node_alloc(copy_tree);
                if (y->bst_link[0] == nullptr) {
                    if (y != &new_pseudo) {
                        y->bst_data = nullptr;
                        y->bst_link[1] = nullptr;
                    }
                    copy_tree->bst_root = new_pseudo.bst_link[0];
                    copy_error_recovery(stack, height, copy_tree, destroy);
                    return nullptr;
                }
                stack[height++] = const_cast<bst_node *>(x);
                stack[height++] = y;
                x = x->bst_link[0];
                y = y->bst_link[0];
            }
            if (rebalanced) break;
            y->bst_link[0] = nullptr;

            for (;;) {
                if (copy == nullptr) {
                    y->bst_data = x->bst_data;
                } else {
                    y->bst_data = copy(x->bst_data, org->bst_param);
                    // Null from the copy function means failure, so it cannot stand for a valid
                    // item. The left subtree of this node is complete and only its right link is
                    // still unset.
                    if (y->bst_data == nullptr) {
                        y->bst_link[1] = nullptr;
                        copy_tree->bst_root = new_pseudo.bst_link[0];
                        copy_error_recovery(stack, height, copy_tree, destroy);
                        return nullptr;
                    }
                }

                if (x->bst_link[1] != nullptr) {
                    y->bst_link[1] = node_alloc(copy_tree);
                    if (y->bst_link[1] == nullptr) {
                        copy_tree->bst_root = new_pseudo.bst_link[0];
                        copy_error_recovery(stack, height, copy_tree, destroy);
                        return nullptr;
                    }
                    x = x->bst_link[1];
                    y = y->bst_link[1];
                    break;
                }
                y->bst_link[1] = nullptr;

                // Only the pseudo pair is left, so no ancestor waits for its item or right subtree
                // and the copy is complete.
                if (height <= 2) {
                    copy_tree->bst_root = new_pseudo.bst_link[0];
                    return copy_tree;
                }
                // Popped in the reverse of the order pushed, new node before source node.
                y = stack[--height];
                x = stack[--height];
            }
        }
        // The source was deeper than the stack: it is balanced now, copy again.
    }
}

// For callers that rule out duplicates and failed allocations: either one ends the process.
// Inserting the very pointer already stored passes.
void bst_assert_insert(bst_table *table, void *item)
{
    void **p = bst_probe(table, item);
    assert(p != nullptr && *p == item);
    (void)p;
}

void *bst_assert_delete(bst_table *table, void *item)
{
    void *p = bst_delete(table, item);
    assert(p != nullptr);
    return p;
}
