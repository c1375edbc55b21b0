// Progress lines on stderr, redrawn in place.
#include "Progress.h"

#include <cstdio>

namespace velfx {

Progress::Progress(bool enabled) : m_enabled(enabled), m_start(Clock::now()) {}

void Progress::Update(std::uint64_t frames)
{
    if (!m_enabled)
        return;
    const Clock::time_point now = Clock::now();
    if (now - m_lastShown < kInterval)
        return;
    m_lastShown = now;
    Show(frames, now);
}

void Progress::Finish(std::uint64_t frames)
{
    if (!m_enabled || m_lastShown == Clock::time_point())
        return;
    Show(frames, Clock::now());
    std::fputc('\n', stderr);
}

void Progress::Show(std::uint64_t frames, Clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    std::fprintf(stderr, "\rvelfx: %llu frames, %.1f fps ",
                 static_cast<unsigned long long>(frames),
                 seconds > 0 ? static_cast<double>(frames) / seconds : 0.0);
    std::fflush(stderr);
}

}  // namespace velfx
