// The update log a run of the copied updater leaves: in the user's state
// folder or the file --log names, each run with its header, its lines, the
// causes the window does not show, and its outcome; never a password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/copied_updater.h"
#include "support/refused_hive.h"

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace {

namespace fs = std::filesystem;

class UpdateLogFile : public CopiedUpdater {
protected:
    void Release() {
        d.write("tree/ВУС дорвет/Справка.txt", "справка");
        d.write("tree/ВУС дорвет/шаблон.dot", std::string(70000, 't'));
        Pack(d, d.file("tree"), d.file("support/res/res_ad.zip"), kCopiedPassword, "--store");
    }
    std::string DefaultLog() const { return d.read("state/update_3_6/update.log"); }

    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(text.substr(start, nl - start));
        return out;
    }
};

TEST_F(UpdateLogFile, EachRunAppendsItsHeaderItsLinesAndItsOutcome) {
    const Outcome missing = Run("--silent");
    ASSERT_EQ(missing.code, 1);
    Release();
    const Outcome done = Run("--silent");
    ASSERT_EQ(done.code, 0) << done.err;

    const auto lines = Lines(DefaultLog());
    ASSERT_GE(lines.size(), 6u);
    EXPECT_THAT(lines[0], MatchesRegex("==== [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                       "update_3_6 3\\.6, --silent"));
    EXPECT_EQ(lines[1], "Каталог установки: " + kit);
    EXPECT_THAT(lines, ::testing::Contains("Ошибка распаковки: не найден файл архива"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("==== ", 0) == 0; }),
              2);
    EXPECT_THAT(lines, ::testing::Contains("Итог: обновление не выполнено"));
    // The second run's lines are the activity log as the console showed it.
    const std::string log = DefaultLog();
    const std::string second = log.substr(log.rfind("==== "));
    EXPECT_EQ(second.substr(second.find('\n') + 1),
              "Каталог установки: " + kit + "\n" + done.out + "Итог: обновление выполнено\n");
    EXPECT_THAT(log, Not(HasSubstr(kCopiedPassword)));
}

TEST_F(UpdateLogFile, TheLogOptionNamesTheFileAndComesBeforeOrAfterSilent) {
    Release();
    EXPECT_EQ(Run("--log " + Quote(d.file("a/first.log")) + " --silent").code, 0);
    EXPECT_EQ(Run("--silent --log " + Quote(d.file("second.log"))).code, 0);
    EXPECT_THAT(d.read("a/first.log"), HasSubstr("Итог: обновление выполнено\n"));
    EXPECT_THAT(d.read("second.log"), HasSubstr("Итог: обновление выполнено\n"));
    EXPECT_FALSE(fs::exists(d.path() / "state")) << "the default log stays untouched";
    EXPECT_EQ(Run("--log").code, 2);
    EXPECT_EQ(Run("--silent --log").code, 2);
    EXPECT_EQ(Run("--log a --log b --silent").code, 2);
}

// The window shows "Ошибка доступа к реестру..." alone; the log says why. A
// failed entry's error and the answer given are there too.
TEST_F(UpdateLogFile, FailureLinesAreFollowedByTheirCauses) {
    Release();
    RefuseSavesOf(d.file("registry.reg")); // the hive cannot be replaced
    const Outcome refused = Run("--silent");
    EXPECT_EQ(refused.code, 1);
    EXPECT_THAT(refused.out, HasSubstr("Ошибка доступа к реестру...\n"));
    EXPECT_THAT(refused.out, Not(HasSubstr("Не удалось сохранить файл реестра")));
    EXPECT_THAT(DefaultLog(),
                HasSubstr("Ошибка доступа к реестру...\n    Не удалось сохранить файл реестра "));
    AllowSavesOf(d.file("registry.reg"));

    const std::string archive = d.file("support/res/res_ad.zip");
    FlipByte(archive, FindBytes(archive, std::string("PK\x01\x02", 4)) - 100);
    EXPECT_EQ(Run("--silent").code, 1);
    EXPECT_THAT(DefaultLog(), MatchesRegex("(.|\n)*\n    файл ВУС дорвет/шаблон\\.dot: [^\n]*CRC[^\n]* "
                                           "\\(ответ: прервать\\)\n(.|\n)*"));
}

TEST_F(UpdateLogFile, ALogThatCannotBeWrittenIsSaidOnceAndTheUpdateGoesOn) {
    Release();
    d.write("not a folder", "");
    const std::string log = d.file("not a folder/update.log");
    const Outcome o = Run("--log " + Quote(log) + " --silent");
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_THAT(o.out, HasSubstr("Не удалось записать журнал обновлений " + log + ": "));
    EXPECT_EQ(d.read("kit/ВУС дорвет/Справка.txt"), "справка");
}

} // namespace
