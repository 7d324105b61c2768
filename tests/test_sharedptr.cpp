// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zepsharedptr.h"

namespace {

// Exercises the reference counting, release and misuse errors of ZEPSharedPtr and the optional
// ownership of ZEPPtrContainer, mostly by counting destructor runs. Destroying a Tracked adds one
// to this counter, which the SharedPtr fixture zeroes before its tests, so they can compare it
// with absolute numbers. The container test has no fixture and counts through the flag of Derived
// instead. Misuse cases run through misuseLine, which turns the exception into a line number and
// text to compare.
std::atomic<int> g_deleted{0};

struct Tracked {
    explicit Tracked(int v = 0) : value(v) {}
    virtual ~Tracked() { g_deleted.fetch_add(1); }
    int value;
};

struct Derived : Tracked {
    explicit Derived(std::atomic<int>* flag) : flag(flag) {}
    // The base destructor runs after this one, so deleting one Derived adds one to its own flag
    // and one to g_deleted. The flag is not owned and must outlive the object.
    ~Derived() override { flag->fetch_add(1); }
    std::atomic<int>* flag;
};

using Ptr = ZEPSharedPtr<Tracked>;

class SharedPtr : public testing::Test {
protected:
    void SetUp() override { g_deleted = 0; }
};

// Runs f and returns the line of the 571016 exception it raised (0: none).
int misuseLine(const std::function<void()>& f, std::string* text = nullptr) {
    try {
        f();
    } catch (const ZEPException& e) {
        // These expectations do not stop the function, so the line is still returned when one
        // fails. Exceptions of other types pass through to the caller.
        EXPECT_EQ(e.getError(), 571016);
        EXPECT_STREQ(e.getFile(), "zepsharedptr");
        if (text) *text = e.getText();
        return e.getLine();
    }
    return 0;
}

}  // namespace

TEST_F(SharedPtr, MisuseRaisesItsLineAndText) {
    const std::string copyText = "Attempting to copy reference counted pointer with value of zero";
    const std::string assignText = "Attempting to assign reference counted pointer with value of zero";
    const std::string useText = "Attempting to use invalid object pointer";
    Ptr held(new Tracked(1));
    // A pointer whose count was released to zero while its counter still exists.
    Ptr zero(new Tracked(2));
    // Lowering the count directly on the counter bypasses the pointer's own release, so object 2
    // stays alive while its count reads zero.
    zero.getCounter()->add(-1);
    struct Case {
        const char* what;
        std::function<void()> misuse;
        int line;
        const std::string* text;
    } cases[] = {
        {"use of an empty pointer", [] { Ptr empty; empty->value = 1; }, 273, &useText},
        {"dereference of an empty pointer", [] { Ptr empty; (void)*empty; }, 273, &useText},
        {"checkValid of an empty pointer", [] { Ptr().checkValid(); }, 273, &useText},
        {"construction from null", [] { Ptr p(nullptr); }, 273, &useText},
        {"reset to null", [&] { held.reset(nullptr); }, 273, &useText},
        {"copy of a zero count", [&] { Ptr copy(zero); }, 128, &copyText},
        {"assignment of a zero count", [&] { Ptr target; target = zero; }, 148, &assignText},
        {"assignment over a held object", [&] { held = zero; }, 148, &assignText},
    };
    for (const auto& c : cases) {
        // Fresh for each case: if nothing is thrown, misuseLine returns 0 and the text stays
        // empty, so both comparisons fail.
        std::string text;
        EXPECT_EQ(misuseLine(c.misuse, &text), c.line) << c.what;
        EXPECT_EQ(text, *c.text) << c.what;
    }
    // Nothing changed by the failures.
    EXPECT_EQ(held->value, 1);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(zero.use_count(), 0);
    // Restores the count to 1 so that the destructor of zero performs an ordinary last release
    // when the test ends.
    zero.getCounter()->add(1);
    EXPECT_EQ(g_deleted.load(), 0);
}

TEST_F(SharedPtr, EmptyPointersCopyAndAssignFreely) {
    Ptr a;
    Ptr b(a);
    EXPECT_EQ(a.getCounter(), b.getCounter());
    // An empty pointer has a counter too, and copy construction shares it: two holders, no object.
    EXPECT_EQ(a.use_count(), 2);
    Ptr c;
    auto* own = c.getCounter();
    c = a;  // both empty: the target keeps its own counter
    EXPECT_EQ(c.getCounter(), own);
    EXPECT_EQ(c.use_count(), 1);
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_EQ(c.get(), nullptr);
}

TEST_F(SharedPtr, CountsAndTheLastReleaseDeletesOnce) {
    {
        Ptr a(new Tracked(5));
        EXPECT_EQ(a.use_count(), 1);
        {
            Ptr b(a);
            Ptr c;
            c = b;
            // The holders are a, b and c; c gave up its own empty counter when it was assigned.
            EXPECT_EQ(a.use_count(), 3);
            EXPECT_EQ(c->value, 5);
        }
        EXPECT_EQ(a.use_count(), 1);
        EXPECT_EQ(g_deleted.load(), 0);
    }
    EXPECT_EQ(g_deleted.load(), 1);
}

TEST_F(SharedPtr, SelfAndSameObjectAssignmentChangeNothing) {
    Ptr a(new Tracked(1));
    Ptr b(a);
    Ptr& alias = a;
    a = alias;
    EXPECT_EQ(a.use_count(), 2);
    a = b;
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_EQ(a.getCounter(), b.getCounter());
    EXPECT_EQ(g_deleted.load(), 0);
}

TEST_F(SharedPtr, AssignmentAndResetReleaseTheOldObject) {
    Ptr a(new Tracked(1));
    Ptr b(new Tracked(2));
    a = b;  // object 1 had no other holder
    EXPECT_EQ(g_deleted.load(), 1);
    EXPECT_EQ(a->value, 2);
    EXPECT_EQ(b.use_count(), 2);
    a.reset(new Tracked(3));  // new counter, count 1; object 2 still held by b
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_NE(a.getCounter(), b.getCounter());
    EXPECT_EQ(b.use_count(), 1);
    EXPECT_EQ(g_deleted.load(), 1);
    a.reset(a.get());  // the object it holds: kept, not deleted
    EXPECT_EQ(a->value, 3);
    EXPECT_EQ(g_deleted.load(), 1);
}

TEST_F(SharedPtr, DeletesThroughTheVirtualDestructor) {
    std::atomic<int> derivedGone{0};
    { Ptr p(new Derived(&derivedGone)); }
    EXPECT_EQ(derivedGone.load(), 1);
    EXPECT_EQ(g_deleted.load(), 1);
}

TEST_F(SharedPtr, VectorOfPointersCopiesAndReleases) {
    Ptr shared(new Tracked(9));
    {
        std::vector<Ptr> v(4, shared);
        std::vector<Ptr> w = v;
        // One for shared, four for v and four for w.
        EXPECT_EQ(shared.use_count(), 9);
    }
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_EQ(g_deleted.load(), 0);
}

TEST_F(SharedPtr, CopiesInManyThreadsDeleteExactlyOnce) {
    for (int round = 0; round < 20; ++round) {
        Ptr* origin = new Ptr(new Tracked(round));
        // The count is 9 here and 8 once origin is deleted, so from then on the seeds alone keep
        // the object alive.
        std::vector<Ptr> seeds(8, *origin);
        delete origin;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&seeds, t] {
                Ptr mine = seeds[static_cast<size_t>(t)];
                for (int i = 0; i < 500; ++i) {
                    Ptr copy(mine);
                    Ptr other;
                    other = copy;
                    // This thread alone accounts for mine, copy and other. Other threads change
                    // the count meanwhile, so only a lower bound can be checked.
                    EXPECT_GE(other.use_count(), 3);
                }
            });
        }
        // The threads use seeds by reference, so they must finish before it is cleared; only then
        // is the count steady at 8.
        for (auto& th : threads) th.join();
        EXPECT_EQ(seeds[0].use_count(), 8);
        seeds.clear();
        // The counter is not reset between rounds: it reads 1 after round 0 and 20 after round 19.
        EXPECT_EQ(g_deleted.load(), round + 1);
    }
}

TEST(PtrContainer, OwnershipDecidesTheDeletes) {
    std::atomic<int> gone{0};
    {
        ZEPPtrContainer<Tracked> kept(0);
        // Declared after kept, so both are destroyed before it. The container still holds their
        // addresses then and must not delete them.
        Derived a(&gone), b(&gone);
        EXPECT_TRUE(kept.add(&a));
        EXPECT_TRUE(kept.add(&b));
        EXPECT_FALSE(kept.add(&a));  // an equal pointer is not added again
        EXPECT_EQ(kept.size(), 2u);
    }
    EXPECT_EQ(gone.load(), 2);  // by a and b going out of scope only
    gone = 0;
    {
        ZEPPtrContainer<Tracked> owner(1);
        auto* first = new Derived(&gone);
        auto* second = new Derived(&gone);
        owner.add(first);
        owner.add(second);
        owner.add(first);
        owner.add(nullptr);
        std::vector<Tracked*> order(owner.begin(), owner.end());
        EXPECT_EQ(order, (std::vector<Tracked*>{first, second, nullptr}));
    }
    // Two objects, two deletes: the repeated first was not stored again, and the stored null adds
    // nothing.
    EXPECT_EQ(gone.load(), 2);
}
