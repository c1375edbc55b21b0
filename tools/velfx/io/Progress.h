// Progress lines on stderr, redrawn in place, for velfx's long jobs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace velfx {

// What a job counts, as its progress line words it.
struct ProgressUnit {
    const char* counted;  // "frames"
    const char* rate;     // "fps"
    bool failures;        // the line also counts what failed
};
constexpr ProgressUnit kFrameProgress{"frames", "fps", false};
constexpr ProgressUnit kImageProgress{"images", "images/s", true};

// One line on stderr that shows how far a job is: done (out of the total, with the percentage
// and the time left, when the total is known), failures where they are counted, and the rate.
// It is redrawn at most every kInterval, so a fast job costs the terminal little, and the
// first count is drawn at once, so a job shows a sign of life before its first interval is
// up. On a terminal narrower than the line, fields are dropped, least useful first (the rate,
// the "velfx: " prefix, the percentage, the time left), so that a redraw never wraps; the
// width is asked of the terminal at every redraw, so a resized window is followed. Disabled,
// it writes nothing. Calls must not overlap.
class Progress {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::milliseconds(200);

    // `total`: how many there will be; 0 when that is not known.
    Progress(bool enabled, ProgressUnit unit, std::uint64_t total = 0);

    void Update(std::uint64_t done, std::uint64_t failed = 0);
    // Clears the progress line, writes lines of its own through `write` (to stderr, ended
    // with a newline) and counts as Update: neither the lines nor the progress is garbled.
    void Interleave(std::uint64_t done, std::uint64_t failed, const std::function<void()>& write);
    // Draws the last count and ends the line, if a line was ever drawn.
    void Finish(std::uint64_t done, std::uint64_t failed = 0);

    // The line for these counts `elapsed` into the job, without the carriage return, in at
    // most `columns` - 2 characters: with the space drawn after it, the line stays off the last
    // column, where some terminals wrap at once. 0: no limit.
    std::string Line(std::uint64_t done, std::uint64_t failed,
                     std::chrono::duration<double> elapsed, std::size_t columns = 0) const;

private:
    void Show(std::uint64_t done, std::uint64_t failed, Clock::time_point now);
    void Clear();

    bool m_enabled;
    ProgressUnit m_unit;
    std::uint64_t m_total;
    Clock::time_point m_start;
    Clock::time_point m_lastShown{};
    std::size_t m_shownWidth = 0;  // of the line on screen; 0 when there is none
};

}  // namespace velfx
