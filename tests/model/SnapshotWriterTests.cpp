#include "RuvaviRA/model/SnapshotWriter.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QThreadPool>

#include "support/Instants.h"
#include "support/Samples.h"
#include "support/TempHome.h"

namespace virodo::testing {
namespace {

using namespace std::chrono_literals;

// The n-th snapshot of a run: saved n seconds after the first, holding `products` products, so that the
// older ones take the longer to write.
LibrarySnapshot snapshot(int n, int products)
{
    LibrarySnapshot made{std::nullopt, {}, {}, instant(2026, 3, 1) + std::chrono::seconds(n)};
    for (int index = 0; index < products; ++index)
        made.products.push_back(
            sample::product(std::string("p").append(std::to_string(index)),
                            {.summary = std::string(200, 'x'), .latestRelease = sample::release("1.0.0")}));
    return made;
}

class SnapshotWriterTest : public TempHomeTest {
protected:
    QThreadPool pool;
    SnapshotStore store{home.root() / "caches" / "Library-one.json"};
    SnapshotStore other{home.root() / "caches" / "Library-two.json"};

    void SetUp() override { pool.setMaxThreadCount(8); }
};

// Writes of alternately large and small snapshots on a pool of several threads: were they written side by
// side, a large older one would land after the small newest.
TEST_F(SnapshotWriterTest, TheNewestAskedForIsTheOneOnDisk)
{
    SnapshotWriter writer(pool);
    for (int n = 0; n < 40; ++n) {
        writer.save(store, snapshot(n, n % 2 == 0 ? 400 : 1));
        writer.save(other, snapshot(100 + n, n % 2 == 0 ? 1 : 400));
    }
    writer.written().waitForFinished();
    EXPECT_EQ(store.load()->savedAt, snapshot(39, 0).savedAt);
    EXPECT_EQ(other.load()->savedAt, snapshot(139, 0).savedAt);
    EXPECT_TRUE(writer.written().isFinished());
}

// A removal and a write of one file end as the later one asked for says, whichever was still running.
TEST_F(SnapshotWriterTest, ARemovalAndAWriteLandInTheOrderAskedFor)
{
    struct Case {
        const char* name;
        std::vector<bool> writes; // in order: a large write (true) or a removal (false)
        bool kept;
    };
    const Case cases[] = {
        {"write then removal", {true, false}, false},
        {"removal then write", {false, true}, true},
        {"writes, then a removal", {true, true, true, false}, false},
        {"a removal between writes", {true, false, true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SnapshotWriter writer(pool);
        writer.save(store, snapshot(0, 1));
        writer.written().waitForFinished();
        for (std::size_t n = 0; n < c.writes.size(); ++n) {
            if (c.writes[n])
                writer.save(store, snapshot(static_cast<int>(n), 400));
            else
                writer.clear(store);
        }
        // Read before the writes have landed, as after them.
        EXPECT_EQ(writer.load(store).has_value(), c.kept);
        writer.written().waitForFinished();
        EXPECT_EQ(std::filesystem::exists(store.url()), c.kept);
        EXPECT_EQ(writer.load(store).has_value(), c.kept);
    }
}

// Quitting while a write runs: the writer's end waits for it and for the newest asked for after it, and a
// load meanwhile reads that newest, not the file of before.
TEST_F(SnapshotWriterTest, TheNewestLandsBeforeTheWriterEndsAndALoadReadsIt)
{
    {
        SnapshotWriter writer(pool);
        writer.save(store, snapshot(0, 400));
        writer.save(store, snapshot(1, 400));
        EXPECT_EQ(writer.load(store)->savedAt, snapshot(1, 0).savedAt);
        writer.save(store, snapshot(2, 400));
        writer.save(store, snapshot(3, 2));
    }
    EXPECT_EQ(store.load()->savedAt, snapshot(3, 0).savedAt);
    EXPECT_EQ(store.load()->products.size(), 2u);
}

// A file that cannot be written (a file where its folder should be) leaves the writes of another file going.
TEST_F(SnapshotWriterTest, AFailedWriteStopsNoOther)
{
    std::filesystem::create_directories(home.root() / "blocked");
    {
        std::ofstream(home.root() / "blocked" / "caches");
    }
    const SnapshotStore refused(home.root() / "blocked" / "caches" / "Library-one.json");
    SnapshotWriter writer(pool);
    writer.save(refused, snapshot(0, 1));
    writer.save(store, snapshot(1, 1));
    writer.save(refused, snapshot(2, 1));
    writer.written().waitForFinished();
    EXPECT_FALSE(refused.load());
    EXPECT_EQ(store.load()->savedAt, snapshot(1, 0).savedAt);
}

} // namespace
} // namespace virodo::testing
