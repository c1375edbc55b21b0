// Progress lines on stderr, redrawn in place.
#include "Progress.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace velfx {

namespace {

// "0:07", "12:30", "3:05:00".
std::string Duration(double seconds)
{
    const std::uint64_t whole = static_cast<std::uint64_t>(seconds + 0.5);
    char text[32];
    if (whole < 3600)
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02u", whole / 60,
                      static_cast<unsigned>(whole % 60));
    else
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", whole / 3600,
                      static_cast<unsigned>(whole / 60 % 60), static_cast<unsigned>(whole % 60));
    return text;
}

}  // namespace

Progress::Progress(bool enabled, ProgressUnit unit, std::uint64_t total)
    : m_enabled(enabled), m_unit(unit), m_total(total), m_start(Clock::now())
{
}

std::string Progress::Line(std::uint64_t done, std::uint64_t failed,
                           std::chrono::duration<double> elapsed) const
{
    const double seconds = elapsed.count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    char text[160];
    std::string line = "velfx: ";
    if (m_total == 0) {
        std::snprintf(text, sizeof text, "%" PRIu64 " %s", done, m_unit.counted);
        line += text;
    } else {
        // A file that grew while it was read holds more than it was thought to.
        const std::uint64_t total = std::max(m_total, done);
        std::snprintf(text, sizeof text, "%" PRIu64 "/%" PRIu64 " %s (%u%%)", done, total,
                      m_unit.counted,
                      static_cast<unsigned>(static_cast<double>(done) * 100 / total));
        line += text;
    }
    if (m_unit.failures) {
        std::snprintf(text, sizeof text, ", %" PRIu64 " failed", failed);
        line += text;
    }
    std::snprintf(text, sizeof text, ", %.1f %s", rate, m_unit.rate);
    line += text;
    if (m_total != 0 && rate > 0)
        line += ", " + Duration(static_cast<double>(std::max(m_total, done) - done) / rate) +
                " left";
    return line;
}

void Progress::Update(std::uint64_t done, std::uint64_t failed)
{
    if (!m_enabled)
        return;
    const Clock::time_point now = Clock::now();
    if (now - m_lastShown < kInterval)
        return;
    m_lastShown = now;
    Show(done, failed, now);
}

void Progress::Interleave(std::uint64_t done, std::uint64_t failed,
                          const std::function<void()>& write)
{
    if (m_shownWidth > 0)
        Clear();
    write();
    // Redrawn as the interval allows: many failures in a row stay readable, one under the
    // other, and the line returns with the next update or at the end.
    Update(done, failed);
}

void Progress::Finish(std::uint64_t done, std::uint64_t failed)
{
    if (!m_enabled || m_lastShown == Clock::time_point())
        return;
    Show(done, failed, Clock::now());
    std::fputc('\n', stderr);
    std::fflush(stderr);
    m_shownWidth = 0;
}

// Spaces cover what a longer line before left; the line ends in one, so that the cursor
// does not sit on its last character.
void Progress::Show(std::uint64_t done, std::uint64_t failed, Clock::time_point now)
{
    std::string line = Line(done, failed, now - m_start) + ' ';
    const std::size_t width = line.size();
    if (line.size() < m_shownWidth)
        line.append(m_shownWidth - line.size(), ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    m_shownWidth = width;
}

void Progress::Clear()
{
    std::fprintf(stderr, "\r%s\r", std::string(m_shownWidth, ' ').c_str());
    m_shownWidth = 0;
}

}  // namespace velfx
