// Ordered search tree: insert, find, delete, balance, copy and destroy, each
// checked against a sorted reference and the tree's own invariants.
#include "bst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Three-way comparison done with relations rather than x - y, which could overflow for ints far
// apart.
int cmp_int(const void *a, const void *b, void *)
{
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? -1 : x > y;
}

// Counts blocks and can fail the n-th allocation.
struct counting_alloc {
    // Must stay the first member: the callbacks get a bst_allocator pointer and cast it back to
    // the enclosing counting_alloc.
    bst_allocator base;
    // Blocks handed out and not yet released; 0 after the destroy shows that nothing leaked.
    long live = 0;
    // Counts attempts, failed ones included, so setting fail_at to this value makes the very next
    // allocation fail.
    long allocations = 0;
    long fail_at = -1; // allocation number (0-based) that fails, -1 never
};

void *ca_allocate(bst_allocator *a, size_t n)
{
    counting_alloc *c = reinterpret_cast<counting_alloc *>(a);
    // The number before the increment is compared, so fail_at 0 hits the first request. A refused
    // request returns before live is raised, because no release will follow it.
    if (c->allocations++ == c->fail_at) return nullptr;
    c->live++;
    return bst_malloc(a, n);
}

void ca_release(bst_allocator *a, void *p)
{
    reinterpret_cast<counting_alloc *>(a)->live--;
    bst_free(a, p);
}

// Fills in the two callbacks on construction. It adds no data of its own; get() passes the
// embedded base record, from which the callbacks find the counters again.
struct counting_allocator : counting_alloc {
    counting_allocator() { base = {ca_allocate, ca_release}; }
    bst_allocator *get() { return &base; }
};

// Height in nodes, not links: an empty tree has 0 and a single node 1. The expected heights in the
// tests rely on this.
int height(const bst_node *n)
{
    return n == nullptr ? 0 : 1 + std::max(height(n->bst_link[0]), height(n->bst_link[1]));
}

// Walks the links directly instead of through the library's traversers, so a traverser error
// cannot hide a wrong tree, and the walk cannot trigger a rebalance.
void inorder(const bst_node *n, std::vector<int> &out)
{
    if (n == nullptr) return;
    inorder(n->bst_link[0], out);
    out.push_back(*static_cast<const int *>(n->bst_data));
    inorder(n->bst_link[1], out);
}

// Order, count and contents against the reference; find for present and absent.
void check(const bst_table *t, const std::set<int> &ref, int universe)
{
    // A failing ASSERT here leaves only this helper; the calling test records the failure and goes
    // on.
    std::vector<int> got;
    inorder(t->bst_root, got);
    ASSERT_EQ(std::vector<int>(ref.begin(), ref.end()), got);
    ASSERT_EQ(ref.size(), t->bst_count);
    // Starts one below the least key and runs to one past the greatest possible, so that searches
    // falling off either end of the tree are covered too.
    for (int v = -1; v <= universe; ++v) {
        void *f = bst_find(t, &v);
        if (ref.count(v)) {
            ASSERT_NE(nullptr, f) << v;
            ASSERT_EQ(v, *static_cast<int *>(f));
        } else {
            ASSERT_EQ(nullptr, f) << v;
        }
    }
}

// Returns a permutation of 0..n-1. A kind that is neither "descending" nor "random" leaves it
// ascending, and the seed matters for "random" alone; a fixed seed repeats the same order on each
// run.
std::vector<int> make_order(const std::string &kind, int n, unsigned seed)
{
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), 0);
    if (kind == "descending") std::reverse(v.begin(), v.end());
    if (kind == "random") std::shuffle(v.begin(), v.end(), std::mt19937(seed));
    return v;
}

// One run of the insert/delete test: the two orders are kinds understood by make_order, and n is
// the number of items.
struct order_case {
    const char *insert;
    const char *remove;
    int n;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// order_case.
void PrintTo(const order_case &c, std::ostream *os)
{
    *os << c.n << (c.n == 1 ? " item" : " items") << ", inserted " << c.insert << ", removed " << c.remove;
}

class BstOrder : public ::testing::TestWithParam<order_case> {};

// Inserts all items in one order and removes them in another, comparing the whole tree with a
// std::set after each step, so a failure points at the operation that broke the tree.
TEST_P(BstOrder, InsertFindDeleteAgainstReference)
{
    const order_case &c = GetParam();
    // The tree stores pointers into this vector, so it is sized once and must not grow while the
    // table lives.
    std::vector<int> items(c.n);
    std::iota(items.begin(), items.end(), 0);
    counting_allocator alloc;
    bst_table *t = bst_create(cmp_int, nullptr, alloc.get());
    ASSERT_NE(nullptr, t);
    std::set<int> ref;
    check(t, ref, c.n);

    for (int k : make_order(c.insert, c.n, 7)) {
        // The slot is the address of the node's data pointer; it must hold the very item passed
        // in, not a copy.
        void **slot = bst_probe(t, &items[k]);
        ASSERT_NE(nullptr, slot);
        ASSERT_EQ(&items[k], *slot);
        ref.insert(k);
        check(t, ref, c.n);
    }
    EXPECT_EQ(0u, t->bst_generation); // insertion never bumps it
    // Sorted input hangs each new node below the previous one, so 50 items give a height of 50.
    // This pins down that insertion alone does not rebalance.
    if (std::string(c.insert) != "random") EXPECT_EQ(c.n, height(t->bst_root)); // a vine

    uint32_t gen = t->bst_generation;
    for (int k : make_order(c.remove, c.n, 11)) {
        // A separate variable with an equal value: the deletion must find the item by comparison
        // and return the stored pointer, not the key's address.
        int key = k;
        void *r = bst_delete(t, &key);
        ASSERT_EQ(&items[k], r);
        // This second deletion finds nothing and must leave the generation alone, since the count
        // below allows one step per round.
        ASSERT_EQ(nullptr, bst_delete(t, &key)); // gone now
        ref.erase(k);
        EXPECT_EQ(++gen, t->bst_generation);
        check(t, ref, c.n);
    }
    // With all nodes deleted, the destroy has just the table record to release.
    EXPECT_EQ(nullptr, t->bst_root);
    bst_destroy(t, nullptr);
    EXPECT_EQ(0, alloc.live);
}

// Sorted insertions give one-sided vines, where nodes have at most one child; random ones add
// nodes with two. With one item the orders make no difference.
INSTANTIATE_TEST_SUITE_P(Orders, BstOrder,
                         ::testing::Values(order_case{"ascending", "ascending", 50},
                                           order_case{"ascending", "descending", 50},
                                           order_case{"ascending", "random", 50},
                                           order_case{"descending", "ascending", 50},
                                           order_case{"descending", "random", 50},
                                           order_case{"random", "random", 60},
                                           order_case{"random", "descending", 60},
                                           order_case{"random", "ascending", 1}));

// a1 and a2 compare equal but have different addresses, so the pointer checks tell which of the
// two the table holds after each call.
TEST(BstTable, DuplicatesProbeInsertReplace)
{
    int a1 = 5, a2 = 5, b = 3;
    bst_table *t = bst_create(cmp_int, nullptr, nullptr);
    EXPECT_EQ(nullptr, bst_insert(t, &a1)); // inserted
    EXPECT_EQ(nullptr, bst_insert(t, &b));
    void **slot = bst_probe(t, &a2);
    EXPECT_EQ(&a1, *slot); // the existing slot
    EXPECT_EQ(2u, t->bst_count);
    EXPECT_EQ(&a1, bst_insert(t, &a2)); // stored item stays
    EXPECT_EQ(&a1, bst_find(t, &a2));
    EXPECT_EQ(&a1, bst_replace(t, &a2)); // new one stored, old returned
    EXPECT_EQ(&a2, bst_find(t, &a1));
    EXPECT_EQ(2u, t->bst_count);
    bst_destroy(t, nullptr);
}

// Checks the links after a deletion node by node, since a merely ordered result could hide a
// different choice of replacement node.
TEST(BstTable, DeleteShapes)
{
    int v[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    // Root of a two-node table: the other node becomes the root.
    bst_table *t = bst_create(cmp_int, nullptr, nullptr);
    bst_assert_insert(t, &v[1]);
    bst_assert_insert(t, &v[2]);
    // The root has no left child, so its right child moves up into the root link.
    EXPECT_EQ(&v[1], bst_assert_delete(t, &v[1]));
    ASSERT_NE(nullptr, t->bst_root);
    EXPECT_EQ(&v[2], t->bst_root->bst_data);
    bst_destroy(t, nullptr);

    // 2 with right child 6 whose left subtree is 4 (3, 5): the least node of
    // that subtree, 3, takes 2's place and keeps 2's children.
    t = bst_create(cmp_int, nullptr, nullptr);
    // The insertion order builds the shape: 1 and 6 go below 2, 4 and 7 below 6, then 3 and 5
    // below 4.
    for (int k : {2, 1, 6, 4, 3, 5, 7}) bst_assert_insert(t, &v[k]);
    bst_assert_delete(t, &v[2]);
    bst_node *root = t->bst_root;
    EXPECT_EQ(&v[3], root->bst_data);
    EXPECT_EQ(&v[1], root->bst_link[0]->bst_data);
    EXPECT_EQ(&v[6], root->bst_link[1]->bst_data);
    EXPECT_EQ(&v[4], root->bst_link[1]->bst_link[0]->bst_data);
    // 3 was a leaf on the left of 4; once it has moved to the root, that link must be null and not
    // still point at the moved node.
    EXPECT_EQ(nullptr, root->bst_link[1]->bst_link[0]->bst_link[0]);
    EXPECT_EQ(&v[5], root->bst_link[1]->bst_link[0]->bst_link[1]->bst_data);
    // Universe 8 makes the check also look for 0, never inserted, and for the deleted 2.
    check(t, {1, 3, 4, 5, 6, 7}, 8);
    bst_destroy(t, nullptr);
}

// Mixes insertions, deletions and occasional rebalances in a repeatable random sequence, with the
// set as reference for both the return values and the contents.
TEST(BstTable, RandomOperationsAgainstReference)
{
    // Small against 4000 steps, so that keys recur and both duplicate insertions and deletions of
    // absent keys come up often.
    const int universe = 300;
    std::vector<int> items(universe);
    std::iota(items.begin(), items.end(), 0);
    // Same values at other addresses: returning &items[k] for an inserted &dups[k] proves that the
    // stored item was kept.
    std::vector<int> dups = items;
    std::mt19937 rng(12345);
    counting_allocator alloc;
    bst_table *t = bst_create(cmp_int, nullptr, alloc.get());
    std::set<int> ref;
    for (int step = 0; step < 4000; ++step) {
        int k = static_cast<int>(rng() % universe);
        switch (rng() % 4) {
        case 0:
        case 1: {
            // An equal item that is not the stored one comes back as a duplicate.
            void *r = bst_insert(t, ref.count(k) ? &dups[k] : &items[k]);
            EXPECT_EQ(ref.count(k) ? &items[k] : nullptr, r);
            // The set is updated after the comparison, because ref.count(k) above must still tell
            // whether k was present before the call.
            ref.insert(k);
            break;
        }
        case 2: {
            void *r = bst_delete(t, &k);
            EXPECT_EQ(ref.count(k) ? &items[k] : nullptr, r);
            ref.erase(k);
            break;
        }
        case 3:
            // Taken in about one step of 80 (1/4 times 1/20), which leaves the tree time to become
            // uneven again in between.
            if (rng() % 20 == 0) bst_balance(t);
            break;
        }
        // The full comparison searches the whole universe, so it runs on just 42 of the 4000
        // steps; return values are checked on each insertion and deletion.
        if (step % 97 == 0) check(t, ref, universe);
    }
    check(t, ref, universe);
    bst_destroy(t, nullptr);
    EXPECT_EQ(0, alloc.live);
}

// height is the expected number of levels after balancing, whatever the insertion order was.
struct balance_case {
    int n;
    const char *order;
    int height;
};

void PrintTo(const balance_case &c, std::ostream *os)
{
    *os << c.n << (c.n == 1 ? " item" : " items") << " inserted " << c.order;
}

class BstBalance : public ::testing::TestWithParam<balance_case> {};

// The least possible height for n nodes is log2(n + 1) rounded up: 7 items fit in 3 levels, 8 need
// a fourth. The sorted cases start from a vine of n levels.
TEST_P(BstBalance, HeightIsCeilLog2)
{
    const balance_case &c = GetParam();
    std::vector<int> items(c.n);
    std::iota(items.begin(), items.end(), 0);
    bst_table *t = bst_create(cmp_int, nullptr, nullptr);
    for (int k : make_order(c.order, c.n, 3)) bst_assert_insert(t, &items[k]);
    uint32_t gen = t->bst_generation;
    bst_balance(t);
    EXPECT_EQ(c.height, height(t->bst_root));
    // Balancing counts as one change of the generation even for an empty or already balanced
    // table, so traversers holding a path know to rebuild it.
    EXPECT_EQ(gen + 1, t->bst_generation);
    check(t, std::set<int>(items.begin(), items.end()), c.n);
    bst_destroy(t, nullptr);
}

// The sizes lie around powers of two, where a level is added: 7 and 8, 15 and 16, 1023 and 1024.
// Sizes 0 and 1 leave nothing to rearrange.
INSTANTIATE_TEST_SUITE_P(Heights, BstBalance,
                         ::testing::Values(balance_case{0, "ascending", 0}, balance_case{1, "ascending", 1},
                                           balance_case{2, "descending", 2}, balance_case{3, "ascending", 2},
                                           balance_case{7, "ascending", 3}, balance_case{7, "descending", 3},
                                           balance_case{8, "ascending", 4}, balance_case{15, "random", 4},
                                           balance_case{16, "descending", 5}, balance_case{40, "ascending", 6},
                                           balance_case{40, "descending", 6}, balance_case{1000, "random", 10},
                                           balance_case{1023, "ascending", 10},
                                           balance_case{1024, "ascending", 11}));

// Height alone would not show where each item went. For seven nodes just one shape has three
// levels, so every position can be checked: 3 on top, then 1 and 5, then the even items.
TEST(BstBalance, SevenItemsMakeAPerfectTree)
{
    int v[7] = {0, 1, 2, 3, 4, 5, 6};
    bst_table *t = bst_create(cmp_int, nullptr, nullptr);
    for (int &x : v) bst_assert_insert(t, &x);
    bst_balance(t);
    const bst_node *r = t->bst_root;
    EXPECT_EQ(&v[3], r->bst_data);
    EXPECT_EQ(&v[1], r->bst_link[0]->bst_data);
    EXPECT_EQ(&v[5], r->bst_link[1]->bst_data);
    EXPECT_EQ(&v[0], r->bst_link[0]->bst_link[0]->bst_data);
    EXPECT_EQ(&v[2], r->bst_link[0]->bst_link[1]->bst_data);
    EXPECT_EQ(&v[4], r->bst_link[1]->bst_link[0]->bst_data);
    EXPECT_EQ(&v[6], r->bst_link[1]->bst_link[1]->bst_data);
    bst_destroy(t, nullptr);
}

// Items seen by the destroy callbacks below. The callbacks ignore their second argument, so
// results come back through this global; it keeps its entries until a test clears it.
std::vector<int *> g_destroyed;
void record_destroy(void *item, void *)
{
    g_destroyed.push_back(static_cast<int *>(item));
}

TEST(BstTable, DestroyCallsItemFunctionOncePerItem)
{
    counting_allocator alloc;
    bst_table *t = bst_create(cmp_int, nullptr, alloc.get());
    bst_destroy(t, record_destroy); // empty: only the table record
    EXPECT_EQ(0, alloc.live);
    EXPECT_TRUE(g_destroyed.empty());

    std::vector<int> items(50);
    std::iota(items.begin(), items.end(), 0);
    t = bst_create(cmp_int, nullptr, alloc.get());
    for (int k : make_order("random", 50, 5)) bst_assert_insert(t, &items[k]);
    g_destroyed.clear();
    bst_destroy(t, record_destroy);
    EXPECT_EQ(0, alloc.live);
    // Sorting the pointers frees the test from the order in which nodes are destroyed. They all
    // point into one vector, so sorted addresses follow the item indices, and a repeated or missed
    // item shows as a mismatch.
    std::sort(g_destroyed.begin(), g_destroyed.end());
    ASSERT_EQ(50u, g_destroyed.size());
    for (int i = 0; i < 50; ++i) EXPECT_EQ(&items[i], g_destroyed[i]);
}

// Makes chosen allocations fail and checks after each that the tree still holds exactly the
// earlier items.
TEST(BstTable, AllocationFailuresLeaveTheTableConsistent)
{
    counting_allocator alloc;
    // The first request is for the table record itself, so creation has nothing to return.
    alloc.fail_at = 0;
    EXPECT_EQ(nullptr, bst_create(cmp_int, nullptr, alloc.get()));

    std::vector<int> items(20);
    std::iota(items.begin(), items.end(), 0);
    alloc.fail_at = -1;
    bst_table *t = bst_create(cmp_int, nullptr, alloc.get());
    std::set<int> ref;
    for (int i = 0; i < 20; ++i) {
        // Fails the next request for i = 0, 3, ..., 18. Seven of the 20 items are thus refused and
        // 13 stored.
        alloc.fail_at = (i % 3 == 0) ? alloc.allocations : -1;
        void **slot = bst_probe(t, &items[i]);
        if (i % 3 == 0) {
            EXPECT_EQ(nullptr, slot);
        } else {
            ASSERT_NE(nullptr, slot);
            ref.insert(i);
        }
        check(t, ref, 20);
    }
    alloc.fail_at = alloc.allocations;
    // Item 0 was refused in the loop, so it is absent and needs a new node. A null result also
    // means success for bst_insert, so the final check is what proves that nothing was stored.
    EXPECT_EQ(nullptr, bst_insert(t, &items[0]));
    // Has to be set again: the failed attempt above was counted too, so the old number has already
    // passed.
    alloc.fail_at = alloc.allocations;
    EXPECT_EQ(nullptr, bst_replace(t, &items[3]));
    check(t, ref, 20);
    bst_destroy(t, nullptr);
    EXPECT_EQ(0, alloc.live);
}

// Makes a heap copy that the new table's owner must release, which the tests do through
// delete_int.
void *copy_int(void *item, void *)
{
    return new int(*static_cast<int *>(item));
}

// Number of copies that still succeed. With 2, the calls see 2, 1 and 0, and the third returns
// null.
int g_copies_left;
void *copy_int_limited(void *item, void *)
{
    if (g_copies_left-- == 0) return nullptr;
    return copy_int(item, nullptr);
}

// The recorded address is dead after the delete, so tests using this function look at the number
// of entries and never follow them.
void delete_int(void *item, void *)
{
    g_destroyed.push_back(static_cast<int *>(item));
    delete static_cast<int *>(item);
}

// Compares links and int values, not item addresses, so it holds for tables that share their items
// and for those with their own copies.
bool same_shape(const bst_node *a, const bst_node *b)
{
    // Equal only when both are null; a node on one side alone means that the shapes differ.
    if (a == nullptr || b == nullptr) return a == b;
    return *static_cast<int *>(a->bst_data) == *static_cast<int *>(b->bst_data) &&
           same_shape(a->bst_link[0], b->bst_link[0]) && same_shape(a->bst_link[1], b->bst_link[1]);
}

TEST(BstCopy, SameShapeSharedOrCopiedItems)
{
    std::vector<int> items(30);
    std::iota(items.begin(), items.end(), 0);
    bst_table *org = bst_create(cmp_int, nullptr, nullptr);
    for (int k : make_order("random", 30, 9)) bst_assert_insert(org, &items[k]);

    // Without a copy function both tables point at the same items, so this copy is destroyed with
    // a null item function and the vector keeps its elements.
    bst_table *shared = bst_copy(org, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, shared);
    EXPECT_TRUE(same_shape(org->bst_root, shared->bst_root));
    EXPECT_EQ(30u, shared->bst_count);
    int k = 17;
    EXPECT_EQ(&items[17], bst_find(shared, &k));
    bst_destroy(shared, nullptr);

    bst_table *deep = bst_copy(org, copy_int, delete_int, nullptr);
    ASSERT_NE(nullptr, deep);
    EXPECT_TRUE(same_shape(org->bst_root, deep->bst_root));
    // The deep copy must find an equal item at another address.
    EXPECT_NE(&items[17], bst_find(deep, &k));
    g_destroyed.clear();
    // Each of the 30 heap copies has to be given back here; the originals belong to the vector.
    bst_destroy(deep, delete_int);
    EXPECT_EQ(30u, g_destroyed.size());

    // An empty source still gives a table of its own, not null, which would mean failure. It has
    // no items, so it needs no item function to be destroyed.
    bst_table *empty = bst_create(cmp_int, nullptr, nullptr);
    bst_table *ecopy = bst_copy(empty, copy_int, delete_int, nullptr);
    ASSERT_NE(nullptr, ecopy);
    EXPECT_EQ(nullptr, ecopy->bst_root);
    bst_destroy(ecopy, nullptr);
    bst_destroy(empty, nullptr);
    bst_destroy(org, nullptr);
}

// A copy that stops halfway must undo itself: destroy the items copied so far, free its nodes and
// leave the source as it was.
TEST(BstCopy, FailingCopyFunctionFreesEverything)
{
    std::vector<int> items(10);
    std::iota(items.begin(), items.end(), 0);
    counting_allocator alloc;
    bst_table *org = bst_create(cmp_int, nullptr, alloc.get());
    for (int k : make_order("random", 10, 4)) bst_assert_insert(org, &items[k]);
    // The source's own blocks, its table record and ten nodes, taken as the level to return to.
    long before = alloc.live;

    g_copies_left = 2; // the third copy fails
    g_destroyed.clear();
    EXPECT_EQ(nullptr, bst_copy(org, copy_int_limited, delete_int, nullptr));
    EXPECT_EQ(2u, g_destroyed.size()); // the two copied before
    EXPECT_EQ(before, alloc.live);     // nothing of the copy left
    check(org, std::set<int>(items.begin(), items.end()), 10);
    bst_destroy(org, nullptr);
}

// Copying 25 items takes 26 allocations, numbers 0 to 25: the table record and one per node. Each
// of them fails once; number 26 is never requested, so the last round succeeds.
TEST(BstCopy, EveryAllocationFailureIsRecovered)
{
    std::vector<int> items(25);
    std::iota(items.begin(), items.end(), 0);
    bst_table *org = bst_create(cmp_int, nullptr, nullptr);
    for (int k : make_order("random", 25, 8)) bst_assert_insert(org, &items[k]);
    for (long fail = 0; fail <= 26; ++fail) {
        // A new allocator for each round restarts the numbering at 0 and keeps the live count free
        // of earlier rounds.
        counting_allocator alloc;
        alloc.fail_at = fail;
        g_destroyed.clear();
        bst_table *c = bst_copy(org, copy_int, delete_int, alloc.get());
        if (fail < 26) {
            EXPECT_EQ(nullptr, c) << fail;
            EXPECT_EQ(0, alloc.live) << fail;
        } else {
            ASSERT_NE(nullptr, c);
            EXPECT_TRUE(same_shape(org->bst_root, c->bst_root));
            bst_destroy(c, delete_int);
            EXPECT_EQ(0, alloc.live);
        }
    }
    bst_destroy(org, nullptr);
}

// Copying a tree deeper than its ancestor stack can hold balances the source first, so bst_copy
// may change the shape and generation of the table it reads from.
TEST(BstCopy, DeepSourceIsBalancedFirst)
{
    std::vector<int> items(40);
    std::iota(items.begin(), items.end(), 0);
    counting_allocator alloc;
    bst_table *org = bst_create(cmp_int, nullptr, nullptr);
    for (int k : make_order("descending", 40, 0)) bst_assert_insert(org, &items[k]);
    ASSERT_EQ(40, height(org->bst_root));
    bst_table *c = bst_copy(org, nullptr, nullptr, alloc.get());
    ASSERT_NE(nullptr, c);
    // 40 nodes need 6 levels, since 5 levels hold at most 31.
    EXPECT_EQ(6, height(org->bst_root));
    EXPECT_EQ(1u, org->bst_generation);
    EXPECT_TRUE(same_shape(org->bst_root, c->bst_root));
    check(c, std::set<int>(items.begin(), items.end()), 40);
    bst_destroy(c, nullptr);
    EXPECT_EQ(0, alloc.live);
    bst_destroy(org, nullptr);
}

using BstDeath = ::testing::Test;

TEST(BstDeath, NullArgumentsAreAsserted)
{
    // Runs each death statement in a freshly started process, so the aborts leave this process and
    // its table untouched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int x = 1;
    bst_table *t = bst_create(cmp_int, nullptr, nullptr);
    // The patterns match the source file, the function and the word of the assertion message, so a
    // crash elsewhere does not pass for the expected check.
    EXPECT_DEATH(bst_find(nullptr, &x), "bst\\.cpp.*bst_find.*Assertion");
    EXPECT_DEATH(bst_probe(t, nullptr), "bst\\.cpp.*bst_probe.*Assertion");
    EXPECT_DEATH(bst_create(nullptr, nullptr, nullptr), "bst\\.cpp.*bst_create.*Assertion");
    EXPECT_DEATH(bst_t_next(nullptr), "bst\\.cpp.*bst_t_next.*Assertion");
    EXPECT_DEATH(bst_delete(t, nullptr), "bst\\.cpp.*bst_delete.*Assertion");
    bst_assert_insert(t, &x);
    // Equal to the stored x, so the insertion meets a duplicate, which bst_assert_insert does not
    // accept.
    int x2 = 1;
    EXPECT_DEATH(bst_assert_insert(t, &x2), "bst_assert_insert.*Assertion");
    int y = 2;
    EXPECT_DEATH(bst_assert_delete(t, &y), "bst_assert_delete.*Assertion");
    bst_destroy(t, nullptr);
}

} // namespace
