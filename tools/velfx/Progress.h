// Progress lines on stderr, redrawn in place, for velfx's long jobs.
#pragma once

#include <chrono>
#include <cstdint>

namespace velfx {

// Frames done and frames per second, at most every kInterval.
class Progress {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::milliseconds(200);

    explicit Progress(bool enabled);

    void Update(std::uint64_t frames);
    // Draws the last count and ends the line, if a line was ever drawn.
    void Finish(std::uint64_t frames);

private:
    void Show(std::uint64_t frames, Clock::time_point now);

    bool m_enabled;
    Clock::time_point m_start;
    Clock::time_point m_lastShown{};
};

}  // namespace velfx
