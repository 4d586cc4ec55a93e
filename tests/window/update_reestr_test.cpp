/*
 * Checks the registry stamp from UpdateReestr: ProgrammVersion 3.6 goes into vus_dorvet,
 * SchoolBase and VUS_dop, and VUSBase is left alone. The second test refuses SchoolBase and shows
 * the writes run in that order and stop at the refusal without undoing earlier ones.
 */
#include <gtest/gtest.h>

#include "support/refusing_registry.h"
#include "support/window_fixture.h"

using testing_support::RefusingRegistry;
using testing_support::WindowFixture;

namespace {

TEST(UpdateReestr, StampsThreeSectionsAndLeavesVusBase) {
    WindowFixture f;
    // The stored 3.7 is overwritten as well, so the stamp sets the value without comparing
    // versions.
    f.WriteHive("[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n\"ProgrammVersion\"=\"3.7\"\r\n\r\n"
                "[HKEY_CURRENT_USER\\Software\\VUSBase]\r\n\"ProgrammPath\"=\"C:\\\\VUS\\\\\"\r\n");
    f.fm->UpdateReestr();
    EXPECT_EQ(f.Read("vus_dorvet", "ProgrammVersion"), "3.6");
    EXPECT_EQ(f.Read("SchoolBase", "ProgrammVersion"), "3.6");
    EXPECT_EQ(f.Read("VUS_dop", "ProgrammVersion"), "3.6");
    EXPECT_EQ(f.Read("VUSBase", "ProgrammVersion"), "<none>");
    EXPECT_EQ(f.Read("VUSBase", "ProgrammPath"), "C:\\VUS\\");
    // New sections hold the single value.
    EXPECT_EQ(f.Read("SchoolBase", "path"), "<none>");
}

TEST(UpdateReestr, ARefusedWriteRaisesAndKeepsEarlierWrites) {
    testing_support::TempDir dir;
    auto hive = platform::MakeHiveRegistry(dir.file("registry.reg"));
    RefusingRegistry refusing(*hive, "SchoolBase");
    window::TDM dm;
    testing_support::HeadlessPort port;
    window::Environment env;
    env.registry = &refusing;
    window::TfmMain fm(dm, port, env);
    EXPECT_THROW(fm.UpdateReestr(), platform::RegistryError);
    auto key = hive->Open();
    // The default "-" marks a value never written: vus_dorvet comes before the refused SchoolBase,
    // and VUS_dop after it.
    EXPECT_EQ(key->ReadString("vus_dorvet", "ProgrammVersion", "-"), "3.6");
    EXPECT_EQ(key->ReadString("SchoolBase", "ProgrammVersion", "-"), "-");
    EXPECT_EQ(key->ReadString("VUS_dop", "ProgrammVersion", "-"), "-");
}

} // namespace
