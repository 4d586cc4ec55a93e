/*
 * Checks the rules for placing outside names below a chosen folder. ComponentsBelow splits a
 * relative name on either slash into parts that never climb above where they start, or refuses it,
 * and JoinBelow joins such a name to a base with the platform's delimiter. The LinkedTree fixture
 * builds real symbolic links, so ResolvesInside, PassesThroughLink, IsLink and FollowLinks are
 * checked against what the file system actually resolves.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/path_rules.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// One name and the parts ComponentsBelow must give for it; nullopt means the name must be refused.
struct NameCase {
    const char* name;
    std::optional<std::vector<std::string>> parts;
};

TEST(PathRules, ANameStaysBelowWhereItStartsOrIsRefused) {
    using V = std::vector<std::string>;
    // The table follows a small set of rules. "." and empty parts vanish, and ".." drops the last
    // part kept. The name is refused once a ".." has nothing left to drop, so doc\..\..\kit\a
    // fails at its second "..". Any root, share or drive letter is refused outright.
    const NameCase cases[] = {
        {"a.txt", V{"a.txt"}},
        {"doc\\sub/b.pdf", V{"doc", "sub", "b.pdf"}},
        {"./a//b\\", V{"a", "b"}},
        {"doc\\..\\a.txt", V{"a.txt"}},
        {".", V{}},
        {"a/. / /b", V{"a", "b"}}, // Windows reads ". " and " " as the folder itself
        {"...x", V{"...x"}},       // dots followed by a letter are a name
        {"", std::nullopt},
        {"..", std::nullopt},
        {"..\\a", std::nullopt},
        {"doc/../../a", std::nullopt},
        {"doc\\..\\..\\kit\\a", std::nullopt}, // out and back in again is still out
        {"...\\a", std::nullopt},              // Windows reads "..." as ".."
        {".. \\a", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\Windows\\x", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"C:\\x", std::nullopt},
        {"c:x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ComponentsBelow(c.name), c.parts) << c.name;
    // The explicit length keeps the NUL inside the three-byte name, which a plain literal would
    // cut short; a name holding NUL is refused.
    EXPECT_EQ(platform::ComponentsBelow(std::string("a\0b", 3)), std::nullopt);

    const std::string D = platform::PathDelim();
    // The expected text is built from PathDelim so the check holds on either platform; each
    // backslash in the name starts a separate part.
    EXPECT_EQ(platform::JoinBelow("/kit", "a\\b"), "/kit" + D + "a" + D + "b");
    // A trailing delimiter on the base does not change that a name climbing out is refused.
    EXPECT_EQ(platform::JoinBelow("/kit" + D, "../x"), std::nullopt);
}

// A base folder with links below it: to a folder outside, to a file outside,
// to a file inside; and a link to a folder of the base beside it.
class LinkedTree : public ::testing::Test {
protected:
    // All link targets are absolute paths under the temp folder, so each link resolves the same
    // whatever the current directory.
    void SetUp() override {
        d.write("base/doc/a.pdf", "x");
        d.write("outside/b.pdf", "x");
        fs::create_directory_symlink(d.path() / "outside", d.path() / "base/escape");
        fs::create_symlink(d.path() / "outside/b.pdf", d.path() / "base/filelink");
        fs::create_symlink(d.path() / "base/doc/a.pdf", d.path() / "base/doc/filelink");
        fs::create_directory_symlink(d.path() / "base/doc", d.path() / "baselink");
    }
    // d must be declared before base, because base is initialised from d.file and members
    // initialise in declaration order.
    TempDir d;
    const std::string base = d.file("base");
};

TEST_F(LinkedTree, ResolvesInsideFollowsLinksInTheFolders) {
    const std::string folder = base + "/";
    EXPECT_TRUE(platform::ResolvesInside(folder + "doc/a.pdf", folder));
    // A file that does not exist still counts as inside, as long as its folder resolves inside.
    EXPECT_TRUE(platform::ResolvesInside(folder + "doc/missing.pdf", folder));
    EXPECT_TRUE(platform::ResolvesInside(folder + "filelink", folder)); // the link itself is inside
    // The text stays below the base, but escape is a link to the outside folder, so the resolved
    // path is not inside.
    EXPECT_FALSE(platform::ResolvesInside(folder + "escape/b.pdf", folder));
    // Climbing out with ".." in the text is caught too.
    EXPECT_FALSE(platform::ResolvesInside(folder + "doc/../../outside/b.pdf", folder));
    // A missing folder on the way gives false, unlike the missing file above.
    EXPECT_FALSE(platform::ResolvesInside(folder + "nofolder/a.pdf", folder));
    // A base that does not exist makes even a plain name false.
    EXPECT_FALSE(platform::ResolvesInside(folder + "doc/a.pdf", d.file("missing")));
}

TEST_F(LinkedTree, ALinkOnTheWayBelowTheBaseIsFound) {
    using V = std::vector<std::string>;

    // The last argument says whether the final part itself is checked for being a link; a path
    // with no links gives false either way.
    EXPECT_FALSE(platform::PassesThroughLink(base, V{"doc", "a.pdf"}, true));
    EXPECT_TRUE(platform::PassesThroughLink(base, V{"escape", "b.pdf"}, false));
    EXPECT_TRUE(platform::PassesThroughLink(base, V{"escape"}, true));
    EXPECT_FALSE(platform::PassesThroughLink(base, V{"escape"}, false)) << "the last one only when asked";
    // filelink points inside the base, yet it is still reported when the last part is checked. The
    // answer is about links met on the way, not where they lead.
    EXPECT_TRUE(platform::PassesThroughLink(base, V{"doc", "filelink"}, true));
    EXPECT_FALSE(platform::PassesThroughLink(base, V{"doc", "filelink"}, false));
    // Parts that do not exist are not links, so a missing path gives false.
    EXPECT_FALSE(platform::PassesThroughLink(base, V{"missing", "x", "y"}, true));
    // The base itself is the caller's choice and may be a link.
    EXPECT_FALSE(platform::PassesThroughLink(d.file("baselink"), V{"a.pdf"}, true));

    EXPECT_TRUE(platform::IsLink(d.file("base/escape")));
    EXPECT_FALSE(platform::IsLink(d.file("base/doc")));
    // FollowLinks gives a link's target and returns a plain file's path unchanged.
    EXPECT_EQ(platform::FollowLinks(d.file("base/doc/filelink")), d.file("base/doc/a.pdf"));
    EXPECT_EQ(platform::FollowLinks(d.file("base/doc/a.pdf")), d.file("base/doc/a.pdf"));
}

} // namespace
