// An update killed at any point (UPDATE_3_6_CRASH_AT, a test build's hook)
// and started again: the kit is each time byte for byte the old release or
// the new one with its stamp, never a mix, and nothing of the update is left
// behind once the next run has finished. Also: two updaters at once on one
// kit, and the update log a run leaves.
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "support/copied_updater.h"
#include "support/tree_snapshot.h"

using namespace testing_support;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// What the kit is: its files and the three stamped sections.
struct KitState {
    TreeSnapshot files;
    std::vector<std::string> versions;
    bool operator==(const KitState&) const = default;
};

class InterruptedUpdate : public CopiedUpdater {
protected:
    // An old release in the kit: files the release replaces (one read-only),
    // one it leaves alone; `extra` more old files it replaces.
    void MakeKit(int extra = 0) {
        d.write("kit/ВУС дорвет/Справка.txt", "old help");
        d.write("kit/ВУС дорвет/шаблон.dot", "old template");
        fs::permissions(d.path() / "kit/ВУС дорвет/шаблон.dot", fs::perms(0444));
        d.write("kit/other.txt", "not in the release");
        for (int i = 0; i < extra; ++i)
            d.write("kit/many/f" + std::to_string(i) + ".txt", "old " + std::to_string(i));
        platform::MakeHiveRegistry(d.file("registry.reg"))
            ->Open()
            ->WriteString("VUS_dop", "ProgrammVersion", "3.4");
    }

    // The release: the replaced files, a new file in new folders, a folder
    // entry; `extra` replacements and as many new files; `damagedLast`: a last
    // entry whose data fails its check.
    void MakeRelease(int extra = 0, bool damagedLast = false) {
        d.write("tree/ВУС дорвет/Справка.txt", "new help");
        d.write("tree/ВУС дорвет/шаблон.dot", std::string(70000, 't'));
        d.write("tree/docs/new/a.txt", "new a");
        fs::create_directories(d.path() / "tree/empty");
        for (int i = 0; i < extra; ++i) {
            d.write("tree/many/f" + std::to_string(i) + ".txt", "new " + std::to_string(i));
            d.write("tree/many/g" + std::to_string(i) + ".txt", "added " + std::to_string(i));
        }
        const std::string archive = d.file("support/res/res_ad.zip");
        Pack(d, d.file("tree"), archive, kCopiedPassword, "--store");
        if (damagedLast) {
            // The packer writes entries in name order: the large template is
            // last, its data just before the central directory.
            FlipByte(archive, FindBytes(archive, std::string("PK\x01\x02", 4)) - 100);
        }
        Keep("pristine");
    }

    // Keeps the kit and the hive as they are now under `name`, and brings them back.
    void Keep(const std::string& name) {
        fs::create_directories(d.path() / name);
        fs::copy(d.path() / "kit", d.path() / name / "kit", fs::copy_options::recursive);
        fs::copy_file(d.path() / "registry.reg", d.path() / name / "registry.reg");
    }
    void BringBack(const std::string& name) {
        fs::remove_all(d.path() / "kit");
        fs::copy(d.path() / name / "kit", d.path() / "kit", fs::copy_options::recursive);
        fs::copy_file(d.path() / name / "registry.reg", d.path() / "registry.reg",
                      fs::copy_options::overwrite_existing);
    }

    KitState State() {
        return {Snapshot(d.path() / "kit"),
                {Version("vus_dorvet"), Version("SchoolBase"), Version("VUS_dop")}};
    }

    // A start of the updater that finds no archive: it finishes what it finds
    // of an interrupted run and then stops, touching nothing more.
    Outcome RecoveryOnly() {
        fs::rename(d.path() / "support/res/res_ad.zip", d.path() / "away.zip");
        Outcome o = Run("--silent");
        fs::rename(d.path() / "away.zip", d.path() / "support/res/res_ad.zip");
        return o;
    }

    // How many fault points a whole run passes.
    uint64_t PointsOfARun(int expectedCode) {
        const Outcome o = Run("--silent", "UPDATE_3_6_FAULT_COUNT_FILE=" + Quote(d.file("count.txt")));
        EXPECT_EQ(o.code, expectedCode) << o.out << o.err;
        return std::stoull(d.read("count.txt"));
    }

    // Kills a run at `point`, starts again without the archive, and says
    // which release the kit then is.
    enum class Found { Old, New, Mix };
    Found KillAndRecover(uint64_t point, const KitState& before, const KitState& after) {
        BringBack("pristine");
        const Outcome killed = Run("--silent", "UPDATE_3_6_CRASH_AT=" + std::to_string(point));
        EXPECT_EQ(killed.code, platform::kFaultExitCode) << killed.out << killed.err;
        const Outcome again = RecoveryOnly();
        EXPECT_EQ(again.code, 1) << again.out << again.err;
        EXPECT_THAT(UpdateLeftovers(d.path() / "kit"), ::testing::IsEmpty()) << again.out;
        const KitState now = State();
        if (now == before)
            return Found::Old;
        if (now == after)
            return Found::New;
        ADD_FAILURE() << "a mix after a kill at point " << point << ":\n" << again.out;
        return Found::Mix;
    }
};

TEST_F(InterruptedUpdate, KilledAtEveryPointTheKitIsOldOrNewAndTheNextRunFinishesIt) {
    MakeKit();
    MakeRelease();
    const KitState before = State();
    const uint64_t points = PointsOfARun(0);
    const KitState after = State();
    ASSERT_NE(before, after);
    ASSERT_GT(points, 10u);
    int old = 0, updated = 0;
    for (uint64_t k = 1; k <= points; ++k) {
        SCOPED_TRACE("killed at point " + std::to_string(k) + " of " + std::to_string(points));
        const Found found = KillAndRecover(k, before, after);
        old += found == Found::Old;
        updated += found == Found::New;
        // And the update then goes through.
        const Outcome next = Run("--silent");
        EXPECT_EQ(next.code, 0) << next.out << next.err;
        EXPECT_EQ(State(), after);
        EXPECT_THAT(UpdateLeftovers(d.path() / "kit"), ::testing::IsEmpty());
    }
    // Before its commit a run is undone, after it finished.
    EXPECT_GT(old, 0);
    EXPECT_GT(updated, 0);
}

TEST_F(InterruptedUpdate, KilledAtRandomPointsOfALargerUpdate) {
    MakeKit(150);
    MakeRelease(150);
    const KitState before = State();
    const uint64_t points = PointsOfARun(0);
    const KitState after = State();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(points) + " points");
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint64_t> pick(1, points);
    for (int i = 0; i < 6; ++i) {
        const uint64_t k = pick(rng);
        SCOPED_TRACE("killed at point " + std::to_string(k));
        KillAndRecover(k, before, after);
    }
}

// A run that fails at its last entry is undone; killed anywhere in that,
// undoing included, the next start still brings back the old release.
TEST_F(InterruptedUpdate, KilledWhileUndoingAFailedUpdateTheOldReleaseComesBack) {
    MakeKit();
    MakeRelease(0, true);
    const KitState before = State();
    const uint64_t points = PointsOfARun(1);
    ASSERT_EQ(State(), before);
    for (uint64_t k = 1; k <= points; ++k) {
        SCOPED_TRACE("killed at point " + std::to_string(k) + " of " + std::to_string(points));
        EXPECT_EQ(KillAndRecover(k, before, before), Found::Old);
    }
}

// Two copies of the updater in different folders, one kit: the second start
// finds the first at work and touches nothing.
TEST_F(InterruptedUpdate, ASecondUpdaterOnTheSameKitIsTurnedAway) {
    MakeKit();
    MakeRelease();
    InstallUpdater("elsewhere");
    fs::copy_file(d.path() / "support/res/res_ad.zip", d.path() / "elsewhere/res/res_ad.zip");
    const std::string pause = d.file("pause");
    // The first stops in the middle of its unpacking and waits.
    const std::string first =
        Command("--silent", "UPDATE_3_6_PAUSE_AT=6 UPDATE_3_6_PAUSE_FILE=" + Quote(pause)) + " >" +
        Quote(d.file("first.out")) + " 2>&1; echo $? >" + Quote(d.file("first.code"));
    ASSERT_EQ(std::system(("(" + first + ") &").c_str()), 0);
    for (int i = 0; i < 2000 && !fs::exists(pause); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(pause)) << "the first updater never got to its pause";
    const KitState during = State();

    const Outcome second = Run("--silent", "", "elsewhere");
    EXPECT_EQ(second.code, 1);
    EXPECT_THAT(second.out,
                HasSubstr("Ошибка: каталог установки " + kit + " занят другой программой обновления\n"));
    EXPECT_THAT(second.err, HasSubstr("Неудачно!: Ошибка обновления!"));
    EXPECT_EQ(State(), during) << "the second updater touched the kit";

    fs::remove(pause);
    for (int i = 0; i < 2000 && d.read("first.code").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(d.read("first.code"), "0\n") << d.read("first.out");
    EXPECT_THAT(d.read("first.out"), HasSubstr("Процедура обновления успешно завершена..."));
    EXPECT_EQ(d.read("kit/ВУС дорвет/Справка.txt"), "new help");
    EXPECT_EQ(Version("SchoolBase"), "3.6");
    EXPECT_THAT(UpdateLeftovers(d.path() / "kit"), ::testing::IsEmpty());
}

} // namespace
