// Ordered search tree traversers: in-order walks in both directions, the
// rebalance at the ancestor-stack limit, stale paths after changes, copies.
#include "bst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace {

int cmp_int(const void *a, const void *b, void *)
{
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? -1 : x > y;
}

// Height in nodes, 0 for an empty tree, so a vine of 40 items has 40.
int height(const bst_node *n)
{
    return n == nullptr ? 0 : 1 + std::max(height(n->bst_link[0]), height(n->bst_link[1]));
}

// Turns the null position into -1, a value no item has, so an early end of a walk shows as a
// failed comparison instead of a null access.
int val(void *p)
{
    return p == nullptr ? -1 : *static_cast<int *>(p);
}

// Owns the table and the ints it points to. items holds 0..universe-1, so each key in order must
// be below universe; the spare values can be inserted later by a test.
struct tree_fixture {
    std::vector<int> items;
    bst_table *t;
    explicit tree_fixture(const std::vector<int> &order, int universe)
        : items(universe), t(bst_create(cmp_int, nullptr, nullptr))
    {
        std::iota(items.begin(), items.end(), 0);
        // The asserting insertion stops the run on a repeated key, so order must hold distinct
        // values.
        for (int k : order) bst_assert_insert(t, &items[k]);
    }
    // Runs before items is destroyed, and the null item function leaves the ints to the vector.
    ~tree_fixture() { bst_destroy(t, nullptr); }
};

std::vector<int> ascending(int n)
{
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), 0);
    return v;
}

std::vector<int> descending(int n)
{
    std::vector<int> v = ascending(n);
    std::reverse(v.begin(), v.end());
    return v;
}

TEST(BstTraverser, EmptyTable)
{
    tree_fixture f({}, 0);
    bst_traverser tr;
    bst_t_init(&tr, f.t);
    EXPECT_EQ(nullptr, bst_t_cur(&tr));
    // In an empty table a step from the null position has nowhere to go and stays there, in both
    // directions.
    EXPECT_EQ(nullptr, bst_t_next(&tr));
    EXPECT_EQ(nullptr, bst_t_prev(&tr));
    EXPECT_EQ(nullptr, bst_t_first(&tr, f.t));
    EXPECT_EQ(nullptr, bst_t_last(&tr, f.t));
    int k = 3;
    EXPECT_EQ(nullptr, bst_t_find(&tr, f.t, &k));
}

// The least item lies below 39 ancestors, more than the 32 a traverser can store, so bst_t_first
// has to rebalance before it can reach it.
TEST(BstTraverser, DescendingVineIsBalancedByFirst)
{
    tree_fixture f(descending(40), 40);
    ASSERT_EQ(40, height(f.t->bst_root));
    bst_traverser tr;
    bst_t_init(&tr, f.t);
    EXPECT_EQ(0, val(bst_t_first(&tr, f.t)));
    EXPECT_EQ(6, height(f.t->bst_root));
    EXPECT_EQ(1u, f.t->bst_generation);
    // The rebalance during the first call must not disturb the walk: the remaining 39 items follow
    // in order.
    for (int i = 1; i < 40; ++i) ASSERT_EQ(i, val(bst_t_next(&tr)));
    EXPECT_EQ(nullptr, bst_t_next(&tr));
}

// Here the walk starts at the root and goes one level deeper with each step, so the limit is met
// in the middle of it and the position must survive the rebalance.
TEST(BstTraverser, AscendingVineIsBalancedAtTheThirtyFourthItem)
{
    tree_fixture f(ascending(40), 40);
    bst_traverser tr;
    bst_t_init(&tr, f.t);
    EXPECT_EQ(0, val(bst_t_first(&tr, f.t)));
    EXPECT_EQ(0u, f.t->bst_generation); // the least item is the root
    for (int i = 1; i < 40; ++i) {
        ASSERT_EQ(i, val(bst_t_next(&tr)));
        // Items 1..33 (0-based 0..32) are reached with at most 32 ancestors;
        // the move to the 34th would push a 33rd and rebalances first.
        ASSERT_EQ(i < 33 ? 0u : 1u, f.t->bst_generation) << i;
        ASSERT_LE(tr.bst_height, (size_t)BST_MAX_HEIGHT);
    }
    EXPECT_EQ(6, height(f.t->bst_root));
    EXPECT_EQ(nullptr, bst_t_next(&tr));
    EXPECT_EQ(0, val(bst_t_next(&tr))); // the circle starts again
}

class BstLongWalk : public ::testing::TestWithParam<int> {};

TEST_P(BstLongWalk, AscendingKeysComeOnceInOrder)
{
    const int n = GetParam();
    tree_fixture f(ascending(n), n);
    bst_traverser tr;
    bst_t_init(&tr, f.t);
    std::vector<int> got;
    // A new traverser stands at the null position, from which bst_t_next goes to the least item;
    // null then marks the end, as no stored item is null.
    for (void *p = bst_t_next(&tr); p != nullptr; p = bst_t_next(&tr)) got.push_back(val(p));
    EXPECT_EQ(ascending(n), got);

    // Backwards over a fresh right vine: the mirror walk.
    tree_fixture g(descending(n), n);
    // Ties the same traverser to the other table and puts it back at the null position, from which
    // bst_t_prev goes to the greatest item.
    bst_t_init(&tr, g.t);
    got.clear();
    for (void *p = bst_t_prev(&tr); p != nullptr; p = bst_t_prev(&tr)) got.push_back(val(p));
    EXPECT_EQ(descending(n), got);
}

// 33 is the longest vine that fits the stack and 34 the first that needs the rebalance, so the
// sizes lie closely around that point.
INSTANTIATE_TEST_SUITE_P(Sizes, BstLongWalk, ::testing::Values(1, 32, 33, 34, 35, 40, 100, 1000));

TEST(BstTraverser, PrevMirrorsNextAcrossTheLimit)
{
    tree_fixture f(descending(40), 40); // a left vine: last is the root
    bst_traverser tr;
    // bst_t_last sets up the traverser by itself, so no bst_t_init is needed before it.
    EXPECT_EQ(39, val(bst_t_last(&tr, f.t)));
    EXPECT_EQ(0u, f.t->bst_generation);
    for (int i = 38; i >= 0; --i) {
        ASSERT_EQ(i, val(bst_t_prev(&tr)));
        // Item 7 has 32 ancestors, 39 down to 8, and still fits; 6 would need a 33rd, so the
        // rebalance comes there.
        ASSERT_EQ(i > 6 ? 0u : 1u, f.t->bst_generation) << i;
    }
    EXPECT_EQ(nullptr, bst_t_prev(&tr));
    EXPECT_EQ(39, val(bst_t_prev(&tr)));
}

// Insertions add leaves and leave the generation alone, so the stored path stays valid and the
// walk meets new items as long as they lie ahead of it.
TEST(BstTraverser, WalkContinuesAcrossInsertions)
{
    std::vector<int> even;
    for (int i = 0; i < 60; i += 2) even.push_back(i);
    tree_fixture f(even, 61);
    bst_traverser tr;
    EXPECT_EQ(0, val(bst_t_first(&tr, f.t)));
    std::vector<int> got = {0};
    for (int step = 0;; ++step) {
        void *p = bst_t_next(&tr);
        if (p == nullptr) break;
        got.push_back(val(p));
        // All three are added while the walk stands on 20, so 5 must be missing from the result.
        if (val(p) == 20) {
            bst_assert_insert(f.t, &f.items[31]); // ahead: met later
            bst_assert_insert(f.t, &f.items[5]);  // behind: not met
            bst_assert_insert(f.t, &f.items[21]); // the very next
        }
    }
    std::vector<int> want;
    for (int i = 0; i < 60; i += 2) {
        want.push_back(i);
        if (i == 20) want.push_back(21);
        if (i == 30) want.push_back(31);
    }
    EXPECT_EQ(want, got);
}

// A deletion can move nodes on the stored path. The generation tells the traverser of it, and the
// next step must find its item again from the root before moving.
TEST(BstTraverser, DeletionOfAnotherNodeRefreshesThePath)
{
    std::vector<int> order(50);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(2));
    tree_fixture f(order, 50);
    bst_traverser tr;
    int k = 20;
    EXPECT_EQ(20, val(bst_t_find(&tr, f.t, &k)));
    std::set<int> left(f.items.begin(), f.items.end());
    std::set<int> del = {21, 19, 30, order[0]}; // order[0] is the root
    // The shuffle could have put 20 at the root; it must stay in the tree because the traverser
    // stands on it.
    del.erase(20);
    for (int d : del) {
        bst_assert_delete(f.t, &d);
        left.erase(d);
    }
    // Makes sure that the stored path really is out of date, otherwise the walk below would not
    // test the refresh.
    ASSERT_NE(tr.bst_generation, f.t->bst_generation);
    std::vector<int> got;
    for (void *p = bst_t_next(&tr); p != nullptr; p = bst_t_next(&tr)) got.push_back(val(p));
    // The items greater than 20 that were not deleted, in order.
    std::vector<int> want(left.upper_bound(20), left.end());
    EXPECT_EQ(want, got);

    // And backwards from a found node after a rebalance.
    EXPECT_EQ(20, val(bst_t_find(&tr, f.t, &k)));
    // Changes the links without removing an item, so the path is stale again while the expected
    // items stay the same.
    bst_balance(f.t);
    got.clear();
    for (void *p = bst_t_prev(&tr); p != nullptr; p = bst_t_prev(&tr)) got.push_back(val(p));
    want.assign(left.begin(), left.find(20));
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(want, got);
}

TEST(BstTraverser, FindInsertCurReplace)
{
    tree_fixture f({5, 2, 8, 1, 9}, 12);
    bst_traverser tr;
    int k = 7;
    // A failed search does not stop at a neighbour: it leaves the traverser at the null position
    // with an empty stack.
    EXPECT_EQ(nullptr, bst_t_find(&tr, f.t, &k));
    EXPECT_EQ(nullptr, bst_t_cur(&tr));
    EXPECT_EQ(0u, tr.bst_height);
    EXPECT_EQ(1, val(bst_t_next(&tr))); // from the null position: the least

    // After the insertion the traverser stands on 7, so the next item is 8.
    EXPECT_EQ(&f.items[7], bst_t_insert(&tr, f.t, &f.items[7]));
    EXPECT_EQ(6u, f.t->bst_count);
    EXPECT_EQ(8, val(bst_t_next(&tr)));
    int dup = 8;
    // A duplicate is not stored, yet the traverser moves to the equal item in the tree; the step
    // to 9 below shows it.
    EXPECT_EQ(&f.items[8], bst_t_insert(&tr, f.t, &dup)); // the stored one
    EXPECT_EQ(6u, f.t->bst_count);
    EXPECT_EQ(9, val(bst_t_next(&tr)));

    int other8 = 8;
    k = 8;
    bst_t_find(&tr, f.t, &k);
    // Swaps the data pointer in the current node and returns the old one. The new item must
    // compare equal, or the order of the tree would break.
    EXPECT_EQ(&f.items[8], bst_t_replace(&tr, &other8));
    EXPECT_EQ(&other8, bst_find(f.t, &k));
    EXPECT_EQ(&other8, bst_t_cur(&tr));
}

// The new item would go below 40 ancestors, so the insertion has to rebalance on the way. The
// traverser still ends on item 40, the greatest, so the next step gives null and the one after it
// 0.
TEST(BstTraverser, InsertDeepRebalances)
{
    tree_fixture f(ascending(40), 41);
    bst_traverser tr;
    EXPECT_EQ(&f.items[40], bst_t_insert(&tr, f.t, &f.items[40]));
    EXPECT_EQ(1u, f.t->bst_generation);
    EXPECT_LE(tr.bst_height, (size_t)BST_MAX_HEIGHT);
    EXPECT_EQ(nullptr, bst_t_next(&tr));
    EXPECT_EQ(0, val(bst_t_next(&tr)));
}

TEST(BstTraverser, InsertAllocationFailureGoesToNullPosition)
{
    struct failing {
        static void *allocate(bst_allocator *, size_t) { return nullptr; }
        static void release(bst_allocator *, void *) {}
    };
    bst_allocator fail_all = {failing::allocate, failing::release};
    // Built by hand because bst_create would need an allocation of its own. It lives on the stack
    // and must not be passed to bst_destroy.
    bst_table table = {nullptr, cmp_int, nullptr, &fail_all, 0, 0};
    bst_traverser tr;
    int x = 3;
    EXPECT_EQ(nullptr, bst_t_insert(&tr, &table, &x));
    EXPECT_EQ(nullptr, bst_t_cur(&tr));
    EXPECT_EQ(0u, table.bst_count);
    EXPECT_EQ(nullptr, table.bst_root);
}

// A copy takes over the path while the source's is current; from a stale source it takes just the
// position and is refreshed at its next move.
TEST(BstTraverser, CopyFreshAndStale)
{
    tree_fixture f({5, 2, 8, 1, 9, 3}, 10);
    bst_traverser a, b;
    int k = 3;
    bst_t_find(&a, f.t, &k);
    EXPECT_EQ(3, val(bst_t_copy(&b, &a)));
    EXPECT_EQ(a.bst_height, b.bst_height);
    EXPECT_EQ(5, val(bst_t_next(&b)));
    EXPECT_EQ(3, val(bst_t_cur(&a))); // a copy moves on its own
    // Copying a traverser onto itself must keep its position.
    EXPECT_EQ(3, val(bst_t_copy(&a, &a)));

    int d = 2;
    bst_assert_delete(f.t, &d); // a is stale now
    // A marker to show that the stack is left alone. It is never used as a depth, because the next
    // move rebuilds the path first.
    b.bst_height = 17;          // a copy of a stale traverser keeps its own
    EXPECT_EQ(3, val(bst_t_copy(&b, &a)));
    EXPECT_EQ(17u, b.bst_height);
    EXPECT_EQ(5, val(bst_t_next(&b))); // refreshes first
    // With 2 deleted, 1 is now the item before 3.
    EXPECT_EQ(1, val(bst_t_prev(&a)));
}

// Every third round inserts in sorted order, giving a vine that can pass the stack limit; the
// others use shuffled orders. Sizes run from 1 to 200.
TEST(BstTraverser, RandomWalksMatchTheReference)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 20; ++round) {
        int n = 1 + static_cast<int>(rng() % 200);
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        if (round % 3 == 0)
            std::sort(order.begin(), order.end());
        else
            std::shuffle(order.begin(), order.end(), rng);
        tree_fixture f(order, n);
        bst_traverser tr;
        bst_t_init(&tr, f.t);
        // The second lap starts from the null position where the first ended, without a new init,
        // so it also covers a walk begun after an earlier one.
        for (int lap = 0; lap < 2; ++lap) {
            std::vector<int> got;
            for (void *p = bst_t_next(&tr); p != nullptr; p = bst_t_next(&tr)) got.push_back(val(p));
            ASSERT_EQ(ascending(n), got);
        }
    }
}

TEST(BstTraverser, NullTraverserIsAsserted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tree_fixture f({1}, 2);
    EXPECT_DEATH(bst_t_first(nullptr, f.t), "bst\\.cpp.*bst_t_first.*Assertion");
    EXPECT_DEATH(bst_t_cur(nullptr), "bst\\.cpp.*bst_t_cur.*Assertion");
    bst_traverser tr;
    bst_t_init(&tr, f.t);
    // At the null position there is no current node whose item could be replaced, so the call
    // asserts.
    EXPECT_DEATH(bst_t_replace(&tr, &f.items[1]), "bst_t_replace.*Assertion");
}

} // namespace
