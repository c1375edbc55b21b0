// velfx's raw pipeline from the inside. With every worker taking batches in turn, however the
// frames are shared out they come out in input order, each rendered with its own seed,
// exactly as one effect object renders them one after another (in normal runs workers join
// only when the times measured say they pay, which a short test stream seldom shows). And
// reads of a file in two halves at once end where one read would.
#include "ModuleRender.h"
#include "raw/RawInput.h"
#include "raw/RawStream.h"
#include "raw/SplitRead.h"
#include "TestFiles.h"
#include "loader/EffectModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

using namespace testfiles;

namespace {

TEST(RawStream, EveryWorkerRendersAndTheFramesStayInOrder)
{
    const LoadedModule reference;
    const velLoader::EffectModule module(VEL_MODULE_PATH);
    const TempFolder dir("raw-stream");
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
}

}  // namespace

// Reads in two halves at once must give what one sequential read gives: the bytes up to the
// end of the file or the range, and the descriptor's offset just past them.
TEST(RawStream, SplitReadsGiveWhatOneReadGives)
{
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const TempFolder dir("split-read");
    const struct {
        const char* what;
        std::size_t fileBytes;
        bool range;  // frames 1 to 3 of 1 MiB each
        std::vector<std::size_t> asks, gets;
    } cases[] = {
        {"whole reads", 16 * kMiB, false, {8 * kMiB, 8 * kMiB, 8 * kMiB}, {8 * kMiB, 8 * kMiB, 0}},
        {"the file ends in the second half", 13 * kMiB, false, {8 * kMiB, 8 * kMiB},
         {8 * kMiB, 5 * kMiB}},
        {"the file ends in the first half", 10 * kMiB + 123, false, {8 * kMiB, 8 * kMiB, 8 * kMiB},
         {8 * kMiB, 2 * kMiB + 123, 0}},
        {"an odd size", 5 * kMiB + 3, false, {5 * kMiB + 3}, {5 * kMiB + 3}},
        {"a range", 10 * kMiB, true, {8 * kMiB, 8 * kMiB}, {3 * kMiB, 0}},
    };
    velfx::SplitReader reader;
    for (const auto& c : cases) {
        const std::string bytes = RandomBytes(c.fileBytes, 3);
        WriteFile(dir / "in.raw", bytes);
        const velfx::FrameRange range{1, 3};
        velfx::RawInput input((dir / "in.raw").string(), kMiB, c.range ? &range : nullptr);
        std::size_t at = c.range ? kMiB : 0;
        for (std::size_t i = 0; i < c.asks.size(); ++i) {
            std::string got(c.asks[i], '\0');
            const long n = input.ReadSplit(reader, &got[0], got.size());
            ASSERT_EQ(n, static_cast<long>(c.gets[i])) << c.what << ", read " << i;
            EXPECT_TRUE(got.compare(0, c.gets[i], bytes, at, c.gets[i]) == 0)
                << c.what << ", read " << i;
            at += c.gets[i];
            EXPECT_EQ(lseek(input.Descriptor(), 0, SEEK_CUR), static_cast<off_t>(at)) << c.what;
        }
    }
}
