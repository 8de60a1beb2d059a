/*
 * Checks PointerList as an ordered set of addresses: Add, Move and Remove answer 1 when done and
 * -1 when refused, and Entries shows the order after them. Refused calls are checked as closely as
 * successful ones, since they must leave the order alone.
 */
#include "core/pointer_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Only the addresses of these are used, as distinct entries; their values are never read.
int a, b, c, d;

std::vector<void*> Entries(const PointerList& list) {
    std::vector<void*> entries;
    for (int32_t i = 0; i < list.Count(); ++i) entries.push_back(list.Get(i));
    return entries;
}

// A failed ASSERT leaves only this helper, and the calling test runs on.
void Fill(PointerList& list, std::vector<void*> pointers) {
    for (void* p : pointers) ASSERT_EQ(1, list.Add(p, -1));
}

// Positions 0 to 2 insert before that index or at the end; -1 and the too-large 7 both append.
TEST(PointerListTest, AddPlacesAndRefusesDuplicates) {
    // position given to the third Add, expected order
    struct Case { int32_t position; std::vector<void*> want; } cases[] = {
        {0, {&c, &a, &b}}, {1, {&a, &c, &b}}, {2, {&a, &b, &c}}, {-1, {&a, &b, &c}}, {7, {&a, &b, &c}},
    };
    for (const Case& k : cases) {
        PointerList list;
        EXPECT_FALSE(list.Modified());
        Fill(list, {&a, &b});
        EXPECT_EQ(1, list.Add(&c, k.position));
        EXPECT_EQ(k.want, Entries(list)) << "position " << k.position;
        EXPECT_TRUE(list.Modified());
        EXPECT_EQ(-1, list.Add(&a, 0));
        EXPECT_EQ(k.want, Entries(list)) << "a refused Add must leave the order";
    }
}

// The target is the entry's index after the move: 0 to 2 turns a, b, c into b, c, a. Unlike Add,
// Move refuses an index equal to the count, and also a move onto itself.
TEST(PointerListTest, MoveShiftsTheEntriesBetween) {
    // from, to, result, expected order from a, b, c
    struct Case { int32_t from, to; int result; std::vector<void*> want; } cases[] = {
        {0, 2, 1, {&b, &c, &a}}, {2, 0, 1, {&c, &a, &b}}, {1, 1, -1, {&a, &b, &c}},
        {0, 3, -1, {&a, &b, &c}}, {-1, 0, -1, {&a, &b, &c}}, {3, 0, -1, {&a, &b, &c}},
    };
    for (const Case& k : cases) {
        PointerList list;
        Fill(list, {&a, &b, &c});
        EXPECT_EQ(k.result, list.Move(k.from, k.to)) << k.from << "->" << k.to;
        EXPECT_EQ(k.want, Entries(list)) << k.from << "->" << k.to;
    }
}

TEST(PointerListTest, RemoveGetAndIndexOf) {
    PointerList list;
    EXPECT_EQ(-1, list.IndexOf(&a));
    EXPECT_EQ(-1, list.Remove(&a));
    Fill(list, {&a, &b, &c});
    EXPECT_EQ(1, list.IndexOf(&b));
    EXPECT_EQ(1, list.Remove(&b));
    EXPECT_EQ((std::vector<void*>{&a, &c}), Entries(list));
    EXPECT_EQ(-1, list.Remove(&d));
    // Get answers null on both sides of the valid range, so Count() itself is already outside.
    EXPECT_EQ(nullptr, list.Get(-1));
    EXPECT_EQ(nullptr, list.Get(list.Count()));
    EXPECT_EQ(1, list.Remove(&a));
    EXPECT_EQ(1, list.Remove(&c));
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(1, list.Add(&d, -1)) << "an emptied list takes entries again";
    EXPECT_EQ(&d, list.Get(0));
}

}  // namespace
