// The render-farm recipes of docs/farms.md on real engines: GNU parallel over ssh to three
// hosts and a Slurm cluster, all in namespaces the test makes. farm/farm_test.sh builds the
// farm, runs the recipes cut out of that document and reports one row per check; this test
// asks for every row by name, so that a check that silently stops running fails too.
#include "RunProgram.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(FarmTest, DocumentedRecipesOverSshAndSlurm)
{
    const ProgramResult check = RunProgram("/bin/bash", {FARM_SCRIPT, "--check"});
    if (check.status != 0) {
        if (OnCi())
            FAIL() << "the farm cannot be built here (CI=true): " << check.out << check.err;
        GTEST_SKIP() << "skipped, as the farm cannot be built here: " << check.out << check.err;
    }

    const testfiles::TempFolder dir("velfx-farm");
    ASSERT_FALSE(dir.empty());
    // Daemons check that every folder above their sockets can be passed through by all.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    const ProgramResult install =
        RunProgram(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", (dir / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    fs::create_directory(dir / "farm");

    // Should this test be killed, unshare gets KILL too (--pdeathsig), and its child, the
    // farm's first process (--kill-child); the kernel then ends every other process of the
    // farm and drops its namespaces with their mounts.
    const ProgramResult farm = RunProgram(
        "/usr/bin/env",
        {"setpriv", "--pdeathsig", "KILL", "unshare", "--net", "--mount", "--pid", "--fork",
         "--kill-child", "--mount-proc", "--uts", "/bin/bash", FARM_SCRIPT, (dir / "farm").string(), FARMS_DOC_PATH, VELFX_PATH,
         (dir / "prefix").string()},
        std::string(), std::string(), std::chrono::seconds(360));
    EXPECT_FALSE(farm.timedOut);
    EXPECT_EQ(farm.status, 0);
    std::string missing;
    for (const char* name : {
             "parallel-identical",           // the segments are one local run, byte for byte,
                                             // from hosts at three vector levels
             "parallel-every-host",          // jobs.log shows every host
             "parallel-streamed",            // segments.sh cat: the same bytes, to a pipe
             "parallel-retries-elsewhere",   // a host without velfx: --retries mends it
             "parallel-no-velfx-fails",      // ... that host alone fails its jobs
             "parallel-no-velfx-resumed",    // ... and --resume-failed, once mended
             "parallel-no-share-fails",      // a host without the shared folder
             "parallel-no-share-resumed",
             "parallel-cut-frame-fails",     // the file ends inside a frame, N divides the rest
             "parallel-empty-fails",         // an empty file
             // A segment damaged after its job succeeded: the join names it and joins
             // nothing; the same lines again render it alone.
             "parallel-truncated-fails", "parallel-truncated-mended",
             "parallel-corrupted-fails", "parallel-corrupted-mended",  // one byte, same size
             "parallel-missing-fails", "parallel-missing-mended",
             "parallel-other-seed-fails", "parallel-other-seed-mended",    // another render's
             "parallel-other-input-fails", "parallel-other-input-mended",
             "parallel-second-render-refused",    // a second render in a render's folder
             "parallel-two-at-once-one-renders",  // two started at once: one renders
             "parallel-lost-host",           // a host's link gone mid-render: ends, bounded
             "parallel-partition",           // a 20 s partition of one host
             "slurm-identical",              // the array and its join: one local run
             "slurm-every-node",             // tasks completed on every node, at its level
             "slurm-past-end-fails",         // an array range longer than the file
             "slurm-past-end-joined",        // ... and then the join alone
             "slurm-faults-fail-their-tasks",  // no velfx on one node, no shared folder on one
             "slurm-resubmitted",            // the failed tasks again, then the join
             "slurm-truncated-fails",        // a segment cut short: the join names it
             "slurm-truncated-resubmitted",  // ... and the same lines render it alone
             "slurm-lost-node",              // a node's link gone mid-task: requeued, bounded
         }) {
        if (farm.out.find(std::string("row ") + name + ": ok") == std::string::npos)
            missing += std::string(" ") + name;
    }
    EXPECT_EQ(missing, "") << "rows not passed";
    EXPECT_EQ(farm.out.find("FAILED"), std::string::npos);
    if (HasFailure())
        std::cerr << "the farm's report:\n" << farm.out << "\nits log:\n" << farm.err;
}

}  // namespace
