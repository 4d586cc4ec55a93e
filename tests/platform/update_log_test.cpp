// The update log file: a run's header only once it has something to say,
// causes indented under their line, passwords masked, and the oldest runs
// dropped once the file outgrows its bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/update_log.h"
#include "support/temp_dir.h"

using namespace testing_support;
using platform::UpdateLog;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace {

TEST(UpdateLog, ARunIsItsHeaderItsLinesWithTheirCausesAndItsOutcome) {
    TempDir d;
    UpdateLog log(d.file("state/update.log"));
    // An empty entry is passed as well, and the expected text shows it masks nothing.
    log.SetSecrets({"Ab1kJj0pTg6nOs9u", ""});
    log.BeginRun("update_3_6 3.6, --silent", {"Каталог установки: D:\\Kit\\"});
    // The header is held back until a line is written, so a run with only BeginRun and EndRun
    // creates neither the file nor its folder.
    log.EndRun("Итог: обновление не запускалось");
    EXPECT_FALSE(std::filesystem::exists(d.path() / "state")) << "a run that logged nothing leaves nothing";

    log.BeginRun("update_3_6 3.6, --silent", {"Каталог установки: D:\\Kit\\"});
    // An empty line is written as a blank line.
    log.Line("");
    log.Line("Ошибка доступа к реестру...");
    // Detail lines are indented four spaces and split at CRLF, and the 16-character secret is
    // written as eight asterisks.
    log.Detail("cannot write value: password Ab1kJj0pTg6nOs9u refused\r\nsecond line");
    log.EndRun("Итог: обновление не выполнено");
    EXPECT_TRUE(log.Error().empty()) << log.Error();
    // The header is "====", then the date and time, then the run title given to BeginRun.
    EXPECT_THAT(d.read("state/update.log"),
                MatchesRegex("==== [0-9-]{10} [0-9:]{8} update_3_6 3\\.6, --silent\n"
                             "Каталог установки: D:\\\\Kit\\\\\n"
                             "\n"
                             "Ошибка доступа к реестру\\.\\.\\.\n"
                             "    cannot write value: password \\*\\*\\*\\*\\*\\*\\*\\* refused\n"
                             "    second line\n"
                             "Итог: обновление не выполнено\n"));
}

// Each run opens a new UpdateLog on the same file with a 4000-byte bound. The file may pass the
// bound by up to a run's size, checked here against 600 bytes, and trimming drops whole runs from
// the front.
TEST(UpdateLog, OlderRunsAreDroppedFirstOnceTheFileOutgrowsItsBound) {
    TempDir d;
    const size_t limit = 4000;
    for (int run = 0; run < 30; ++run) {
        UpdateLog log(d.file("update.log"), limit);
        log.BeginRun("run " + std::to_string(run), {});
        for (int i = 0; i < 10; ++i)
            log.Line("line " + std::to_string(i) + " of run " + std::to_string(run) + std::string(20, '.'));
        log.EndRun("end of run " + std::to_string(run));
        EXPECT_LE(d.read("update.log").size(), limit + 600) << run;
    }
    const std::string text = d.read("update.log");
    EXPECT_EQ(text.rfind("==== ", 0), 0u) << "whole runs only";
    EXPECT_THAT(text, HasSubstr("end of run 29\n"));
    EXPECT_THAT(text, Not(HasSubstr("of run 0.")));
}

// A plain file where the folder should be makes writing fail. Error then holds the reason, and
// later lines do not throw.
TEST(UpdateLog, AFileThatCannotBeWrittenSaysWhy) {
    TempDir d;
    d.write("plain", "");
    UpdateLog log(d.file("plain/update.log"));
    log.BeginRun("t", {});
    log.Line("x");
    EXPECT_FALSE(log.Error().empty());
    log.Line("y"); // and goes on quietly
}

TEST(UpdateLog, TheDefaultFileIsInTheUsersStateFolder) {
    // XDG_STATE_HOME is saved and restored so later tests see it unchanged. A relative value is
    // ignored in favour of HOME/.local/state.
    const std::string savedState = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    setenv("XDG_STATE_HOME", "/var/state-of-test", 1);
    EXPECT_EQ(UpdateLog::DefaultPath(), "/var/state-of-test/update_3_6/update.log");
    setenv("XDG_STATE_HOME", "relative/is/ignored", 1);
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (!home.empty()) {
        EXPECT_EQ(UpdateLog::DefaultPath(), home + "/.local/state/update_3_6/update.log");
    }
    setenv("XDG_STATE_HOME", savedState.c_str(), 1);
}

} // namespace
