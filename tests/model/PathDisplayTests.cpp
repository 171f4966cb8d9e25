/*
 * A table test of PathDisplay::abbreviatingHome. A path gets a leading `~` only when the home
 * folder is its prefix and that prefix ends at a separator or at the end of the path. In every
 * other case the text comes back as given.
 */
#include "RuvaviRA/model/PathDisplay.h"

#include <gtest/gtest.h>

namespace virodo {
namespace {

TEST(PathDisplayTest, OnlyALeadingHomeAtAComponentBoundaryBecomesATilde)
{
    struct Case {
        const char* name;
        const char* path;
        const char* home;
        const char* shown;
    };
    // With home /home/demo, /home/demo2 stays whole because the match stops partway through a
    // name, while /home/demo/home/demo gives ~/home/demo because only the leading copy is
    // replaced. An empty home or a relative path leaves the text unchanged, and a trailing slash
    // on either side is ignored.
    const Case cases[] = {
        {"below home", "/home/demo/.vst3", "/home/demo", "~/.vst3"},
        {"deep below home", "/home/demo/Library/Audio/Plug-Ins/Components", "/home/demo",
         "~/Library/Audio/Plug-Ins/Components"},
        {"home itself", "/home/demo", "/home/demo", "~"},
        {"home with its trailing slash", "/home/demo/", "/home/demo", "~"},
        {"home given with a trailing slash", "/home/demo/.clap", "/home/demo/", "~/.clap"},
        {"a sibling that shares the prefix", "/home/demo2", "/home/demo", "/home/demo2"},
        {"a sibling's subfolder", "/home/alice/x", "/home/al", "/home/alice/x"},
        {"home appearing later in the path", "/mnt/home/demo/x", "/home/demo", "/mnt/home/demo/x"},
        {"home repeated inside the path", "/home/demo/home/demo", "/home/demo", "~/home/demo"},
        {"outside home", "/Library/Application Support/Avid/Audio/Plug-Ins", "/home/demo",
         "/Library/Application Support/Avid/Audio/Plug-Ins"},
        {"no home known", "/home/demo/.vst3", "", "/home/demo/.vst3"},
        {"the root as home", "/opt/x", "/", "~/opt/x"},
        {"a relative path", "demo/x", "/home/demo", "demo/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathDisplay::abbreviatingHome(c.path, c.home), c.shown) << c.name;
}

} // namespace
} // namespace virodo
