#include "platform/win/globalmem.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

TEST(GlobalMem, HandlesAreNeverSmallAndBlocksKeepTheirSize)
{
    for (std::size_t size : {std::size_t{1}, std::size_t{40}, std::size_t{4096}, std::size_t{3} << 20}) {
        const HGLOBAL h = GlobalAlloc(GHND, size);
        ASSERT_NE(h, 0u);
        EXPECT_GE(h, 32u);
        EXPECT_EQ(GlobalSize(h), size);
        auto* p = static_cast<unsigned char*>(GlobalLock(h));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[size - 1], 0);
        GlobalUnlock(h);
        EXPECT_EQ(GlobalFree(h), 0u);
    }
}

TEST(GlobalMem, ZeroSizeGivesNoBlock)
{
    EXPECT_EQ(GlobalAlloc(GHND, 0), 0u);
}

TEST(GlobalMem, LiveCountFollowsAllocAndFree)
{
    const std::size_t before = win::LiveBlockCount();
    const HGLOBAL a = GlobalAlloc(GHND, 100);
    const HGLOBAL b = GlobalAlloc(GHND, 100);
    EXPECT_EQ(win::LiveBlockCount(), before + 2);
    EXPECT_TRUE(win::IsLiveBlock(a));
    GlobalFree(a);
    EXPECT_FALSE(win::IsLiveBlock(a));
    EXPECT_EQ(win::LiveBlockCount(), before + 1);
    GlobalFree(b);
}

TEST(GlobalMem, ReusedSlotGetsAnotherHandle)
{
    const HGLOBAL a = GlobalAlloc(GHND, 64);
    GlobalFree(a);
    const HGLOBAL b = GlobalAlloc(GHND, 64);
    EXPECT_NE(a, b);
    EXPECT_FALSE(win::IsLiveBlock(a));
    GlobalFree(b);
}

// A program that scans and renders for hours frees and takes blocks millions
// of times: a handle freed long ago must never name a new block, or a stale
// copy of it would reach someone else's picture.
TEST(GlobalMem, AFreedHandleNeverComesBack)
{
    const HGLOBAL old = GlobalAlloc(GHND, 16);
    GlobalFree(old);
    // Far past where a 16-bit generation would wrap around.
    for (int i = 0; i < 70000; ++i) {
        const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
        ASSERT_NE(h, old) << "after " << i << " blocks";
        ASSERT_GE(h, 32u);
        GlobalFree(h);
    }
    EXPECT_FALSE(win::IsLiveBlock(old));
}

TEST(GlobalMem, ReAllocKeepsContentsAndZeroFillsGrowth)
{
    for (std::size_t big : {std::size_t{256}, std::size_t{4} << 20}) {
        HGLOBAL h = GlobalAlloc(GHND, 16);
        std::memset(GlobalLock(h), 0xAB, 16);
        GlobalUnlock(h);
        ASSERT_EQ(GlobalReAlloc(h, big, GHND), h);
        EXPECT_EQ(GlobalSize(h), big);
        auto* p = static_cast<unsigned char*>(GlobalLock(h));
        EXPECT_EQ(p[15], 0xAB);
        EXPECT_EQ(p[16], 0);
        EXPECT_EQ(p[big - 1], 0);
        GlobalUnlock(h);
        GlobalFree(h);
    }
}

TEST(GlobalMem, LockCountsAsTheOriginal)
{
    const HGLOBAL h = GlobalAlloc(GHND, 8);
    GlobalLock(h);
    GlobalLock(h);
    EXPECT_TRUE(GlobalUnlock(h));   // still locked once
    EXPECT_FALSE(GlobalUnlock(h));  // now unlocked
    GlobalFree(h);
}

#ifdef TESS_TRACK_HANDLES
TEST(GlobalMemDeathTest, DoubleFreeAndUseAfterFreeFailLoudly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const HGLOBAL h = GlobalAlloc(GHND, 8);
    GlobalFree(h);
    EXPECT_DEATH(GlobalFree(h), "double free");
    EXPECT_DEATH(GlobalLock(h), "lock of a block that is not live");
}
#else
TEST(GlobalMem, BadHandlesFailQuietlyInReleaseBuilds)
{
    const HGLOBAL h = GlobalAlloc(GHND, 8);
    GlobalFree(h);
    EXPECT_EQ(GlobalFree(h), h);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
}
#endif

#ifdef TESS_ADDRESS_SANITIZER
// Under the address sanitizer every block, a page-sized picture too, ends
// where its size says: a write one byte past it is caught at once.
TEST(GlobalMemDeathTest, AWritePastTheEndOfAnyBlockIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const std::size_t size : {std::size_t{100}, std::size_t{3} << 20, std::size_t{2480} * 3508 * 3}) {
        EXPECT_DEATH(
            {
                const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
                static_cast<volatile char*>(GlobalLock(h))[size] = 1;
            },
            "heap-buffer-overflow")
            << size;
    }
}
#endif

// A cap refuses a larger block made on its thread, growth included, before
// the memory is taken, and then stands aside; the innermost cap counts and
// the outer one is back when it ends; another thread is not capped.
TEST(GlobalMem, ABlockCapRefusesALargerBlockOnItsThreadOnly)
{
    const std::size_t live = win::LiveBlockCount();
    const HGLOBAL small = GlobalAlloc(GHND, 4 << 20);
    ASSERT_NE(small, 0u);
    {
        win::BlockCap cap(4 << 20);
        EXPECT_EQ(GlobalReAlloc(small, 100, 0), small) << "shrinking takes no memory";
        EXPECT_EQ(GlobalReAlloc(small, 4 << 20, GMEM_ZEROINIT), small);
        EXPECT_FALSE(cap.refused());
        EXPECT_EQ(GlobalReAlloc(small, (4 << 20) + 1, GMEM_ZEROINIT), 0u);
        EXPECT_TRUE(cap.refused());
        EXPECT_EQ(GlobalSize(small), std::size_t{4} << 20) << "a refused growth leaves the block as it was";
    }
    {
        win::BlockCap cap(4 << 20);
        const HGLOBAL fits = GlobalAlloc(GHND, 4 << 20);
        EXPECT_NE(fits, 0u);
        {
            win::BlockCap inner(50);
            EXPECT_EQ(GlobalAlloc(GHND, 100), 0u);
            EXPECT_TRUE(inner.refused());
            const HGLOBAL after = GlobalAlloc(GHND, 100);
            EXPECT_NE(after, 0u) << "a cap that has refused a block stands aside";
            GlobalFree(after);
        }
        EXPECT_FALSE(cap.refused());
        EXPECT_EQ(GlobalAlloc(GHND, 8 << 20), 0u) << "the outer cap counts again";
        EXPECT_TRUE(cap.refused());
        HGLOBAL elsewhere = 0;
        std::thread([&] { elsewhere = GlobalAlloc(GHND, 16 << 20); }).join();
        EXPECT_NE(elsewhere, 0u);
        for (HGLOBAL h : {fits, elsewhere})
            GlobalFree(h);
    }
    {
        win::BlockCap cap(10);
        std::thread([] {
            const HGLOBAL other = GlobalAlloc(GHND, 16 << 20);
            EXPECT_NE(other, 0u) << "another thread is not capped";
            GlobalFree(other);
        }).join();
        EXPECT_FALSE(cap.refused());
    }
    const HGLOBAL big = GlobalAlloc(GHND, 16 << 20);
    EXPECT_NE(big, 0u) << "no cap once it has ended";
    for (HGLOBAL h : {small, big})
        GlobalFree(h);
    EXPECT_EQ(win::LiveBlockCount(), live);
}
