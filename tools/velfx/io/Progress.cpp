// Progress lines on stderr, redrawn in place.
#include "io/Progress.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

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

// The width of the terminal on stderr; 0 when it is none or does not say.
std::size_t TerminalColumns()
{
    winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

}  // namespace

Progress::Progress(bool enabled, ProgressUnit unit, std::uint64_t total)
    : m_enabled(enabled), m_unit(unit), m_total(total), m_start(Clock::now())
{
}

std::string Progress::Line(std::uint64_t done, std::uint64_t failed,
                           std::chrono::duration<double> elapsed, std::size_t columns) const
{
    const double seconds = elapsed.count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    char text[160];
    std::string count, percent, failures, speed, left;
    if (m_total == 0) {
        std::snprintf(text, sizeof text, "%" PRIu64 " %s", done, m_unit.counted);
        count = text;
    } else {
        // A file that grew while it was read holds more than it was thought to.
        const std::uint64_t total = std::max(m_total, done);
        std::snprintf(text, sizeof text, "%" PRIu64 "/%" PRIu64 " %s", done, total, m_unit.counted);
        count = text;
        std::snprintf(text, sizeof text, " (%u%%)",
                      static_cast<unsigned>(static_cast<double>(done) * 100 / total));
        percent = text;
    }
    if (m_unit.failures) {
        std::snprintf(text, sizeof text, ", %" PRIu64 " failed", failed);
        failures = text;
    }
    std::snprintf(text, sizeof text, ", %.1f %s", rate, m_unit.rate);
    speed = text;
    if (m_total != 0 && rate > 0)
        left =
            ", " + Duration(static_cast<double>(std::max(m_total, done) - done) / rate) + " left";

    std::string prefix = "velfx: ";
    auto line = [&] { return prefix + count + percent + failures + speed + left; };
    // Least useful first; the count and the failures stay, cut short only on a tiny terminal.
    std::string* const dropped[] = {&speed, &prefix, &percent, &left};
    std::string result = line();
    const std::size_t most = columns > 2 ? columns - 2 : 1;
    for (std::string* field : dropped) {
        if (columns == 0 || result.size() <= most)
            break;
        field->clear();
        result = line();
    }
    if (columns > 0 && result.size() > most)
        result.resize(most);
    return result;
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

// Spaces cover what a longer line before left, as far as the terminal is wide; the line ends
// in one, so that the cursor does not sit on its last character.
void Progress::Show(std::uint64_t done, std::uint64_t failed, Clock::time_point now)
{
    const std::size_t columns = TerminalColumns();
    std::string line = Line(done, failed, now - m_start, columns) + ' ';
    const std::size_t width = line.size();
    const std::size_t cover = columns > 0 ? std::min(m_shownWidth, columns - 1) : m_shownWidth;
    if (line.size() < cover)
        line.append(cover - line.size(), ' ');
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
