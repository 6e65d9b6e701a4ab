// Folding file events into transient, replaced and touched-by, as tables of event
// sequences: each row is what a program does, and what the report should then say.

#include "engine/recording/activity.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace moheng::recording {
namespace {

constexpr ProgramIndex kInstaller = 0;
constexpr ProgramIndex kHelper = 1;

// A short event: kind, path, program, and for renames the path before.
FileEvent ev(EventKind kind, std::string path, ProgramIndex program = kInstaller,
             std::string from = {}, bool folder = false, std::uint32_t cookie = 0) {
    static std::int64_t clock = 0;
    FileEvent event;
    event.kind = kind;
    event.path = std::move(path);
    event.fromPath = std::move(from);
    event.program = program;
    event.folder = folder;
    event.cookie = cookie;
    event.time = ++clock;
    return event;
}
FileEvent dir(EventKind kind, std::string path, std::string from = {}) {
    return ev(kind, std::move(path), kInstaller, std::move(from), true);
}

using K = EventKind;

std::vector<std::string> transientPaths(const Activity& activity) {
    std::vector<std::string> paths;
    for (const TransientEntry& entry : activity.transient) paths.push_back(entry.path);
    return paths;
}
std::vector<std::string> replacedPairs(const Activity& activity) {
    std::vector<std::string> pairs;
    for (const ReplacedEntry& entry : activity.replaced)
        pairs.push_back(entry.writtenAs + "->" + entry.path);
    return pairs;
}

struct FoldCase {
    const char* name;
    std::vector<FileEvent> events;
    std::set<std::string> before;  // what snapshot [1] held
    std::vector<std::string> transient;
    std::vector<std::string> replaced;
};

TEST(ActivityFold, TransientAndReplacedAsProgramsLeaveThem) {
    const std::vector<FoldCase> cases = {
        {"temporary file written and removed",
         {ev(K::Created, "t.tmp"), ev(K::Written, "t.tmp"), ev(K::Deleted, "t.tmp")},
         {},
         {"t.tmp"},
         {}},
        {"a file that existed before and is deleted is no transient",
         {ev(K::Modified, "old"), ev(K::Deleted, "old")},
         {"old"},
         {},
         {}},
        {"atomic save over an existing file",
         {ev(K::Created, "x.tmp"), ev(K::Written, "x.tmp"),
          ev(K::Renamed, "x", kInstaller, "x.tmp")},
         {"x"},
         {},
         {"x.tmp->x"}},
        {"the same rename in two halves (cookie pairs them)",
         {ev(K::Created, "x.tmp"), ev(K::MovedFrom, "x.tmp", kInstaller, {}, false, 7),
          ev(K::MovedTo, "x", kInstaller, {}, false, 7)},
         {"x"},
         {},
         {"x.tmp->x"}},
        {"a rename onto a new name replaces nothing",
         {ev(K::Created, "y.tmp"), ev(K::Renamed, "y", kInstaller, "y.tmp")},
         {},
         {},
         {}},
        {"a rename onto a name created earlier while recording replaces it",
         {ev(K::Created, "y"), ev(K::Created, "y.tmp"), ev(K::Renamed, "y", kInstaller, "y.tmp")},
         {},
         {},
         {"y.tmp->y"}},
        {"a plain rename of an untouched file replaces nothing",
         {ev(K::Renamed, "b", kInstaller, "a")},
         {"a", "b"},
         {},
         {}},
        {"a name deleted before the rename onto it no longer holds a file",
         {ev(K::Deleted, "x"), ev(K::Created, "x.tmp"), ev(K::Renamed, "x", kInstaller, "x.tmp")},
         {"x"},
         {},
         {}},
        {"created, renamed, then removed: transient under its last name",
         {ev(K::Created, "a"), ev(K::Renamed, "b", kInstaller, "a"), ev(K::Deleted, "b")},
         {},
         {"b"},
         {}},
        {"moved out of the folder counts as removed",
         {ev(K::Created, "out"), ev(K::MovedFrom, "out", kInstaller, {}, false, 3)},
         {},
         {"out"},
         {}},
        {"moved in, then deleted: transient",
         {ev(K::MovedTo, "in", kInstaller, {}, false, 4), ev(K::Deleted, "in")},
         {},
         {"in"},
         {}},
        {"two halves with other cookies are a move out and a move in",
         {ev(K::Created, "p"), ev(K::MovedFrom, "p", kInstaller, {}, false, 1),
          ev(K::MovedTo, "q", kInstaller, {}, false, 2), ev(K::Deleted, "q")},
         {},
         {"p", "q"},
         {}},
        {"a folder created and removed is no transient file, its files are",
         {dir(K::Created, "d"), ev(K::Created, "d/f"), ev(K::Deleted, "d/f"), dir(K::Deleted, "d")},
         {},
         {"d/f"},
         {}},
        {"a file not in snapshot [1] seen only as it went (made before its folder's watch)",
         {dir(K::Created, "new"), ev(K::Deleted, "new/f")},
         {},
         {"new/f"},
         {}},
        {"a file of snapshot [1] deleted below its renamed folder is no transient",
         {dir(K::Renamed, "kept", "keep"), ev(K::Deleted, "kept/old")},
         {"keep", "keep/old"},
         {},
         {}},
        {"a folder renamed takes its new files along",
         {dir(K::Created, "d.new"), ev(K::Created, "d.new/f"), dir(K::Renamed, "d", "d.new"),
          ev(K::Deleted, "d/f")},
         {},
         {"d/f"},
         {}},
    };
    for (const FoldCase& c : cases) {
        const Activity activity = foldEvents(
            c.events, [&](std::string_view path) { return c.before.contains(std::string(path)); });
        EXPECT_EQ(transientPaths(activity), c.transient) << c.name;
        EXPECT_EQ(replacedPairs(activity), c.replaced) << c.name;
        EXPECT_EQ(activity.events, c.events.size()) << c.name;
        EXPECT_FALSE(activity.lost) << c.name;
    }
}

TEST(ActivityFold, ProgramsFollowTheFileAcrossRenames) {
    // The helper writes the temporary file, the installer renames it over x.
    const Activity activity =
        foldEvents({ev(K::Created, "x.tmp", kHelper), ev(K::Written, "x.tmp", kHelper),
                    ev(K::Renamed, "x", kInstaller, "x.tmp"), dir(K::Created, "d"),
                    ev(K::Created, "d/f", kHelper), dir(K::Renamed, "e", "d")},
                   [](std::string_view path) { return path == "x"; });
    const PathTouch* x = activity.touchOf("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->programs, (std::vector<ProgramIndex>{kHelper, kInstaller}));
    ASSERT_EQ(activity.replaced.size(), 1u);
    EXPECT_EQ(activity.replaced[0].programs, (std::vector<ProgramIndex>{kHelper, kInstaller}));
    const PathTouch* moved = activity.touchOf("e/f");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->programs, (std::vector<ProgramIndex>{kHelper}));
    EXPECT_EQ(activity.touchOf("elsewhere"), nullptr);
}

TEST(ActivityFold, TransientTellsWhenAndWho) {
    FileEvent created = ev(K::Created, "t", kHelper);
    FileEvent removed = ev(K::Deleted, "t", kInstaller);
    const Activity activity = foldEvents({created, removed}, {});
    ASSERT_EQ(activity.transient.size(), 1u);
    EXPECT_EQ(activity.transient[0].created, created.time);
    EXPECT_EQ(activity.transient[0].removed, removed.time);
    EXPECT_EQ(activity.transient[0].programs, (std::vector<ProgramIndex>{kHelper, kInstaller}));
}

TEST(ActivityFold, AFileSeenOnlyAsItWentIsCountedAndTimedByItsRemoval) {
    FileEvent removed = ev(K::Deleted, "new/f", kHelper);
    const Activity activity = foldEvents({dir(K::Created, "new"), removed, ev(K::Deleted, "old")},
                                         [](std::string_view path) { return path == "old"; });
    EXPECT_EQ(activity.seenOnlyRemoved, 1u);
    ASSERT_EQ(activity.transient.size(), 1u);
    EXPECT_EQ(activity.transient[0].created, removed.time);
    EXPECT_EQ(activity.transient[0].removed, removed.time);
    EXPECT_EQ(activity.transient[0].programs, (std::vector<ProgramIndex>{kHelper}));
}

TEST(ActivityFold, TouchesPastTheBoundJoinThoseFolded) {
    Activity activity = foldEvents({ev(K::Created, "a", kInstaller)}, {});
    const std::map<std::string, PathTouch, std::less<>> past = {{"a", {{kHelper}, 50, 60, 2}},
                                                                {"b", {{kInstaller}, 55, 55, 1}}};
    // Five events past the bound, two of them of a file that came and went.
    addTouchesPastBound(activity, past, 50, 5);
    EXPECT_EQ(activity.boundedFrom, 50);
    EXPECT_EQ(activity.events, 6u);
    const PathTouch* a = activity.touchOf("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->programs, (std::vector<ProgramIndex>{kInstaller, kHelper}));
    EXPECT_EQ(a->last, 60);
    EXPECT_EQ(a->events, 3u);
    ASSERT_NE(activity.touchOf("b"), nullptr);
    EXPECT_EQ(activity.touchOf("b")->first, 55);
}

TEST(ActivityFold, LossIsToldFromItsFirstTimeAndNotCounted) {
    FileEvent firstLoss = ev(K::Lost, "");
    const Activity activity =
        foldEvents({ev(K::Created, "a"), firstLoss, ev(K::Lost, ""), ev(K::Written, "a")}, {});
    EXPECT_TRUE(activity.lost);
    EXPECT_EQ(activity.lostFrom, firstLoss.time);
    EXPECT_EQ(activity.events, 2u);
}

}  // namespace
}  // namespace moheng::recording
