// velfx's raw pipeline with every worker taking batches in turn: however the frames are
// shared out, they come out in input order, each rendered with its own seed, exactly as one
// effect object renders them one after another. In normal runs workers join only when the
// times measured say they pay, which a short test stream seldom shows.
#include "ModuleRender.h"
#include "RawStream.h"
#include "TestFiles.h"
#include "loader/EffectModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace testfiles;

namespace {

TEST(RawStream, EveryWorkerRendersAndTheFramesStayInOrder)
{
    const LoadedModule reference;
    const velLoader::EffectModule module(VEL_MODULE_PATH);
    const fs::path dir = MakeTempFolder("raw-stream");
    const struct {
        long width, height;
        int frames;
        unsigned threads;
    } cases[] = {
        {256, 256, 24, 4},  // a batch per frame
        {64, 48, 400, 3},   // many frames a batch, and a last batch short of them
        {300, 2, 7, 16},    // more workers than batches
    };
    for (const auto& c : cases) {
        const std::string input = RandomFrames(c.width, c.height, c.frames, 11);
        WriteFile(dir / "in.raw", input);
        for (int effect = 0; effect < 3; ++effect) {
            velfx::RawStreamJob job;
            job.effect = effect;
            job.width = c.width;
            job.height = c.height;
            job.seed = 4294967290u;  // the seeds wrap past 2^32 - 1
            job.threads = c.threads;
            job.input = (dir / "in.raw").string();
            job.output = (dir / "out.raw").string();
            job.everyWorker = true;
            unsigned rendered = 0;
            const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                     ", effect " + std::to_string(effect);
            EXPECT_EQ(velfx::RenderRawStream(module, job, &rendered),
                      static_cast<std::uint64_t>(c.frames))
                << what;
            // Frames under 256 KiB travel several to a batch.
            const long perBatch = std::max(1L, 256 * 1024 / (4 * c.width * c.height));
            const long batches = (c.frames + perBatch - 1) / perBatch;
            EXPECT_EQ(rendered, std::min<unsigned>(c.threads, unsigned(batches))) << what;
            EXPECT_TRUE(ReadFile(dir / "out.raw") ==
                        RenderFrames(reference, effect, input, c.width, c.height, job.seed))
                << what;
        }
    }
    fs::remove_all(dir);
}

}  // namespace
