/*
 * Runs one complete two-folder job and compares the report byte for byte. A holds x and y, B holds
 * y and z: z.txt and x.txt are each listed under their heading, and the shared y.txt is left out.
 */
#include <gtest/gtest.h>

#include "engine/jobs/jobs.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

TEST(EngineSmoke, TwoFolderFlatReport) {
    testing::TempTree tree;
    tree.build({"A/x.txt", "A/y.txt", "B/y.txt", "B/z.txt", "run/"});
    testing::RecordingHost host;
    testing::RecordingLauncher editor;
    const JobContext context{SnapshotFiles(tree.path("run")), host, editor};
    const std::string report = tree.path("report.txt");
    EXPECT_EQ(runTwoFolderJob({tree.path("A"), tree.path("B"), report, false}, context).outcome,
              JobOutcome::Completed);
    EXPECT_EQ(testing::readFile(report),
              "**B文件夹有A文件夹无的文件**\r\nz.txt\r\n**A文件夹有B文件夹无的文件**\r\nx.txt\r\n");
}

}  // namespace
}  // namespace moheng
