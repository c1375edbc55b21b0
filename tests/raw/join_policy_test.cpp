// The raw pipeline's join rules, fed synthetic times in place of measured ones.
#include "raw/JoinPolicy.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kWorkers = 4;
constexpr std::size_t kBatch = 4;  // frames a batch

// What the pipeline reports, or asks and expects, in order.
enum class Do {
    Read,         // `frames` read in `seconds` into warm buffers
    ReadFresh,    // into new ones
    Render,       // `worker` rendered `frames` in `seconds` into a warm destination, at `at`
    RenderFresh,  // into a new one (or its first batch)
    Write,        // `frames` written in `seconds`
    Start,        // with no other worker busy, `worker` takes a batch
    Joins,        // at `at`, while others are busy, `worker` takes a batch
    Waits,        // ... and it does not
    Slots,        // the slot limit is `frames`
    Rendering,    // `frames` workers took a batch
};

struct Step {
    Do what;
    std::size_t worker;
    std::size_t frames;
    double seconds;
    double at;
};

Step Read(double seconds) { return {Do::Read, 0, kBatch, seconds, 0}; }
Step ReadFresh(double seconds) { return {Do::ReadFresh, 0, kBatch, seconds, 0}; }
Step Render(std::size_t worker, double seconds, double at)
{
    return {Do::Render, worker, kBatch, seconds, at};
}
Step RenderFresh(std::size_t worker, double seconds, double at)
{
    return {Do::RenderFresh, worker, kBatch, seconds, at};
}
Step Write(double seconds) { return {Do::Write, 0, kBatch, seconds, 0}; }
Step Start(std::size_t worker) { return {Do::Start, worker, 0, 0, 0}; }
Step Joins(std::size_t worker, double at) { return {Do::Joins, worker, 0, 0, at}; }
Step Waits(std::size_t worker, double at) { return {Do::Waits, worker, 0, 0, at}; }
Step Slots(std::size_t slots) { return {Do::Slots, 0, slots, 0, 0}; }
Step Rendering(std::size_t workers) { return {Do::Rendering, 0, workers, 0, 0}; }

// Steady seconds a frame of each stage, and what a first batch and a new buffer take beyond
// their steady time.
struct Times {
    double read, render, write, firstBatch, freshBuffer;
};
// Rendering sets the pace, 10 times slower than reading or writing; a joiner costs
// 0.06 + 2 x 0.02 = 0.1 s of fresh memory and saves 5 ms a frame, so it pays from
// 0.3 / 0.005 = 60 frames left.
constexpr Times kRenderBound{0.001, 0.010, 0.001, 0.06, 0.02};

// Worker 0 alone, as a stream starts: two batches read into new buffers, its first batch
// done at 1 s, then two steady batches read, rendered (at 10 batches a second) and written:
// 16 frames read.
std::vector<Step> Warm(const Times& t, std::initializer_list<Step> then = {})
{
    std::vector<Step> steps = {
        ReadFresh(kBatch * t.read + t.freshBuffer),
        Start(0),
        ReadFresh(kBatch * t.read + t.freshBuffer),
        RenderFresh(0, kBatch * t.render + t.firstBatch, 1.0),
        Read(kBatch * t.read),
        Read(kBatch * t.read),
        Render(0, kBatch * t.render, 1.1),
        Render(0, kBatch * t.render, 1.2),
        Write(kBatch * t.write),
        Write(kBatch * t.write),
    };
    steps.insert(steps.end(), then);
    return steps;
}

// After Warm: worker 1 joins at 1.2 s, against 10 batches a second, finishes its first batch
// at 1.4 s, and the two render four batches at `rate` a second.
std::vector<Step> Joined(const Times& t, double rate, std::initializer_list<Step> then)
{
    std::vector<Step> steps = Warm(t, {Joins(1, 1.2), RenderFresh(1, kBatch * t.render, 1.4)});
    for (int i = 1; i <= 4; ++i)
        steps.push_back(Render(i % 2, kBatch * t.render, 1.4 + i / rate));
    steps.insert(steps.end(), then);
    return steps;
}

Times With(Times t, double Times::*field, double value)
{
    t.*field = value;
    return t;
}

// When a worker that has not rendered joins the busy ones; with it, the slot limit and how
// many workers rendered.
TEST(JoinPolicy, JoinsOnlyWhenTheTimesSayItPays)
{
    const Times memoryBound = With(kRenderBound, &Times::write, 0.012);
    const struct {
        const char* what;
        bool everyWorker;
        std::uint64_t framesAhead;  // 0: a pipe; Warm reads 16
        std::vector<Step> steps;
        std::size_t started = kWorkers;
    } cases[] = {
        {"rendering-bound, 70 frames left: worker 1 joins", false, 16 + 70,
         Warm(kRenderBound, {Slots(3), Rendering(1), Joins(1, 1.2), Slots(4), Rendering(2)})},
        {"50 frames left would not save three times the joiner's memory", false, 16 + 50,
         Warm(kRenderBound, {Waits(1, 1.2)})},
        {"a pipe: a tenth faster is enough, whatever the memory costs", false, 0,
         Warm(With(kRenderBound, &Times::firstBatch, 10), {Joins(1, 1.2)})},
        {"writing sets the pace: nobody joins", false, 0, Warm(memoryBound, {Waits(1, 1.2)})},
        {"reading sets the pace: nobody joins", false, 0,
         Warm(With(kRenderBound, &Times::read, 0.012), {Waits(1, 1.2)})},
        {"a joiner makes a frame take 0.85 of its time: it joins", false, 0,
         Warm(With(kRenderBound, &Times::write, 0.0085), {Joins(1, 1.2)})},
        {"a joiner makes a frame take 0.95 of its time: it does not", false, 0,
         Warm(With(kRenderBound, &Times::write, 0.0095), {Waits(1, 1.2)})},
        {"the first batch's extra alone, 70 frames left", false, 16 + 70,
         Warm({0.001, 0.010, 0.001, 0.1, 0}, {Joins(1, 1.2)})},
        {"the first batch's extra alone, 50 frames left", false, 16 + 50,
         Warm({0.001, 0.010, 0.001, 0.1, 0}, {Waits(1, 1.2)})},
        {"two new buffers' extra over their steady reads alone, 70 frames left", false, 16 + 70,
         Warm({0.004, 0.010, 0.001, 0, 0.05}, {Joins(1, 1.2)})},
        {"two new buffers' extra alone, 50 frames left", false, 16 + 50,
         Warm({0.001, 0.010, 0.001, 0, 0.05}, {Waits(1, 1.2)})},
        {"a first batch quicker than steady costs nothing, not less", false, 16 + 50,
         Warm({0.001, 0.010, 0.001, -0.02, 0.05}, {Waits(1, 1.2)})},
        {"new buffers quicker than steady cost nothing, not less", false, 16 + 50,
         Warm({0.003, 0.010, 0.001, 0.1, -0.01}, {Waits(1, 1.2)})},
        {"everything is read: a joiner has nothing to gain", false, 16,
         Warm({0.001, 0.010, 0.001, 0, 0}, {Waits(1, 1.2)})},
        {"nothing written yet", false, 0,
         {ReadFresh(0.024), Start(0), ReadFresh(0.024), RenderFresh(0, 0.1, 1.0), Read(0.004),
          Read(0.004), Render(0, 0.04, 1.1), Render(0, 0.04, 1.2), Waits(1, 1.2)}},
        {"no steady render: only new destinations", false, 0,
         {ReadFresh(0.024), Start(0), ReadFresh(0.024), RenderFresh(0, 0.1, 1.0), Read(0.004),
          Read(0.004), RenderFresh(0, 1.0, 1.1), RenderFresh(0, 1.0, 1.2), Write(0.004),
          Waits(1, 1.2)}},
        {"no steady read: only new buffers", false, 0,
         {ReadFresh(0.024), Start(0), ReadFresh(0.024), RenderFresh(0, 0.1, 1.0),
          ReadFresh(0.024), ReadFresh(0.024), Render(0, 0.04, 1.1), Render(0, 0.04, 1.2),
          Write(0.004), Waits(1, 1.2)}},
        {"one batch since worker 0's first is too few to time", false, 0,
         {ReadFresh(0.024), Start(0), ReadFresh(0.024), RenderFresh(0, 0.1, 1.0), Read(0.004),
          Read(0.004), Render(0, 0.04, 1.1), Write(0.004), Waits(1, 1.2)}},
        {"a worker on its first batch holds the others back", false, 0,
         Warm(kRenderBound, {Joins(1, 1.2), Render(0, 0.04, 1.22), Render(0, 0.04, 1.24),
                             Waits(2, 1.25), Rendering(2)})},
        {"worker 1 raised the rate by 15%: worker 2 joins", false, 0,
         Joined(kRenderBound, 11.5, {Joins(2, 1.8), Rendering(3), Slots(5)})},
        {"worker 1 raised the rate by 5%: nobody else joins, then or later", false, 0,
         Joined(kRenderBound, 10.5,
                {Waits(2, 1.8), Render(0, 0.04, 1.82), Render(1, 0.04, 1.84), Waits(2, 1.85),
                 Start(2), Rendering(3)})},
        {"the rate is judged over the joiner's four batches, not its first two", false, 0,
         Warm(kRenderBound,
              {Joins(1, 1.2), RenderFresh(1, 0.04, 1.4), Render(0, 0.04, 1.65),
               Render(1, 0.04, 1.7), Render(0, 0.04, 1.72), Render(1, 0.04, 1.74),
               Joins(2, 1.8)})},
        {"three batches since the joiner's first are too few to time", false, 0,
         Warm(kRenderBound,
              {Joins(1, 1.2), RenderFresh(1, 0.04, 1.4), Render(0, 0.04, 1.45),
               Render(1, 0.04, 1.5), Render(0, 0.04, 1.55), Waits(2, 1.6)})},
        {"a third worker would make a frame take 0.92 of the time two take", false, 0,
         Joined(With(kRenderBound, &Times::write, 0.0046), 12, {Waits(2, 1.8)})},
        {"only worker 0's first batch is what a joiner costs", false, 16 + 250,
         Warm(kRenderBound,
              {Joins(1, 1.2), RenderFresh(1, 1.04, 2.4), Render(0, 0.04, 2.45),
               Render(1, 0.04, 2.5), Render(0, 0.04, 2.55), Render(1, 0.04, 2.6),
               Joins(2, 2.7)})},
        {"a worker that has rendered takes a batch whatever the times", false, 0,
         Warm(memoryBound, {Joins(0, 1.2)})},
        {"every worker: each joins at once, with nothing measured", true, 0,
         {Start(0), Joins(1, 0), Joins(2, 0), Rendering(3), Slots(6)}},
        {"every worker: each joins where the measured rule keeps to one", true, 16 + 10,
         Joined(memoryBound, 5, {Joins(2, 2.3), Joins(3, 2.3), Rendering(4), Slots(6)})},
        {"every worker: slots for the workers that started", true, 0, {Slots(4)}, 2},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<velfx::JoinPolicy> policy =
            velfx::MakeJoinPolicy(c.everyWorker, kWorkers, c.framesAhead);
        policy->Started(c.started);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            const std::string where = std::string(c.what) + ", step " + std::to_string(i);
            switch (s.what) {
            case Do::Read:
            case Do::ReadFresh:
                policy->Read(s.frames, s.seconds, s.what == Do::ReadFresh);
                break;
            case Do::Render:
            case Do::RenderFresh:
                policy->Rendered(s.worker, s.frames, s.seconds, s.what == Do::RenderFresh, s.at);
                break;
            case Do::Write:
                policy->Written(s.frames, s.seconds);
                break;
            case Do::Start:
                EXPECT_TRUE(policy->TakeBatch(s.worker, false, s.at)) << where;
                break;
            case Do::Joins:
                EXPECT_TRUE(policy->TakeBatch(s.worker, true, s.at)) << where;
                break;
            case Do::Waits:
                EXPECT_FALSE(policy->TakeBatch(s.worker, true, s.at)) << where;
                break;
            case Do::Slots:
                EXPECT_EQ(policy->SlotLimit(), s.frames) << where;
                break;
            case Do::Rendering:
                EXPECT_EQ(policy->WorkersThatRendered(), s.frames) << where;
                break;
            }
        }
    }
}

// Reading ahead pays only while workers wait for frames, within the slots the rendering
// workers and the spare two may hold; the next batch goes to the most recently idle worker,
// or, with every worker joining, to the one idle longest.
TEST(JoinPolicy, ReadsAheadWithinTheSlotsAndPicksTheNextIdle)
{
    const struct {
        const char* what;
        bool everyWorker;
        std::size_t taken;  // workers 0 to taken - 1 took a batch
        velfx::Queues queues;  // in flight, waiting for a worker, for the writer, idle
        bool readAhead;
        std::size_t nextIdle;
    } cases[] = {
        {"before any batch: a slot to read and one to write", false, 0, {2, 0, 0, 4}, true, 3},
        {"before any batch: three slots at most", false, 0, {3, 0, 0, 4}, false, 3},
        {"one worker: three slots at most", false, 1, {3, 0, 0, 3}, false, 2},
        {"one worker: two slots in flight", false, 1, {2, 0, 0, 3}, true, 2},
        {"two workers: a fourth slot", false, 2, {3, 0, 0, 2}, true, 1},
        {"a batch waits for a busy worker", false, 1, {2, 1, 0, 3}, false, 2},
        {"two batches wait for the writer", false, 1, {1, 0, 2, 3}, false, 2},
        {"one batch waits for the writer", false, 1, {1, 0, 1, 3}, true, 2},
        {"every worker: as many batches wait as workers are idle", true, 1, {5, 2, 0, 2}, true, 0},
        {"every worker: more batches wait than workers are idle", true, 1, {5, 3, 0, 2}, false, 0},
        {"every worker: six slots for four", true, 1, {6, 0, 0, 3}, false, 0},
        {"every worker: two batches wait for the writer", true, 1, {1, 0, 2, 3}, false, 0},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<velfx::JoinPolicy> policy =
            velfx::MakeJoinPolicy(c.everyWorker, kWorkers, 0);
        policy->Started(kWorkers);
        for (std::size_t w = 0; w < c.taken; ++w)
            ASSERT_TRUE(policy->TakeBatch(w, false, 0)) << c.what;
        EXPECT_EQ(policy->MayReadAhead(c.queues), c.readAhead) << c.what;
        EXPECT_EQ(policy->NextIdle(c.queues.idle), c.nextIdle) << c.what;
    }
}

}  // namespace
