// The input side of raw streams: opening, and for a frame range, counting the file's frames,
// checking the range against them and seeking to its start. Every refusal happens before an
// output is touched, so a render farm's job fails with nothing written.
#include "raw/RawInput.h"

#include "common/ErrorText.h"
#include "io/Descriptors.h"
#include "io/Failure.h"
#include "raw/SplitRead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace velfx {

namespace {

std::string Plural(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "in.raw holds 23 frames of 180 bytes (0 to 22)", and the bytes of a last frame cut short.
std::string Holds(const std::string& name, std::uint64_t whole, std::size_t rest,
                  std::size_t frameBytes)
{
    if (whole == 0 && rest == 0)
        return name + " holds no frames (it is empty)";
    std::string text =
        name + " holds " +
        Plural(whole, rest > 0 ? "whole frame" : "frame", rest > 0 ? "whole frames" : "frames") +
        " of " + std::to_string(frameBytes) + " bytes";
    if (whole > 0)
        text += whole == 1 ? " (frame 0)" : " (0 to " + std::to_string(whole - 1) + ")";
    if (rest > 0)
        text += " and " + Plural(rest, "byte", "bytes") + " of frame " + std::to_string(whole);
    return text;
}

// What a descriptor that cannot be seeked in is, for the message that refuses it.
const char* KindOf(const struct stat& info)
{
    if (S_ISFIFO(info.st_mode))
        return "a pipe";
    if (S_ISSOCK(info.st_mode))
        return "a socket";
    if (S_ISCHR(info.st_mode))
        return "a terminal or device";
    if (S_ISBLK(info.st_mode))
        return "a block device";
    return "not a regular file";
}

}  // namespace

std::string FramesOption(const FrameRange& range)
{
    return "--frames " + std::to_string(range.first) + ":" + std::to_string(range.count);
}

RawInput::RawInput(const std::string& path, std::size_t frameBytes, const FrameRange* range)
    : m_frameBytes(frameBytes), m_bytesLeft(std::numeric_limits<std::uint64_t>::max())
{
    const bool fromStdin = path == "-";
    m_name = fromStdin ? "stdin" : path;
    m_fd = fromStdin ? 0 : OpenForReading(path);
    m_owned = !fromStdin;
    try {
        m_identity = IdentifyDescriptor(m_fd);
        if (m_identity.directory)
            throw Failure("cannot read " + m_name + ": " + std::strerror(EISDIR));
        if (range != nullptr) {
            m_option = FramesOption(*range);
            struct stat info;
            if (fstat(m_fd, &info) != 0)
                throw Failure("cannot read " + m_name + ": " + velProcess::LastErrorText());
            // A pipe cannot be seeked in, and how many frames it holds is known only at its
            // end; it has --first-frame, which cuts nothing.
            if (!S_ISREG(info.st_mode))
                throw Failure(m_option + " picks frames from a file, and " + m_name + " is " +
                              KindOf(info) +
                              ", whose frames cannot be counted; give the file "
                              "itself, or use --first-frame for a stream");
            Seek(*range, static_cast<unsigned long long>(info.st_size));
        }
    } catch (...) {
        if (m_owned)
            CloseDescriptor(m_fd);
        throw;
    }
}

RawInput::~RawInput()
{
    if (m_owned)
        CloseDescriptor(m_fd);
}

void RawInput::Seek(const FrameRange& range, unsigned long long size)
{
    const std::uint64_t whole = size / m_frameBytes;
    const std::size_t rest = static_cast<std::size_t>(size % m_frameBytes);
    const std::string holds = Holds(m_name, whole, rest, m_frameBytes);
    // Frame `whole` is the one the file ends inside, when `rest` is not 0.
    if (range.first > whole || (range.first == whole && rest == 0))
        throw Failure(holds + "; " + m_option + " starts past its end");
    const std::uint64_t left = whole - range.first;
    if (rest > 0 && range.count > left)
        throw Failure(holds + "; " + m_option + " includes that cut frame");
    m_ranged = true;
    m_firstFrame = range.first;
    m_rangeFrames = std::min(range.count, left);
    m_bytesLeft = m_rangeFrames * m_frameBytes;
    // range.first < whole, so the offset is within the file's size, which fits off_t.
    const off_t offset = static_cast<off_t>(range.first * m_frameBytes);
    if (lseek(m_fd, offset, SEEK_SET) != offset)
        throw Failure("cannot seek in " + m_name + " to frame " + std::to_string(range.first) +
                      ": " + velProcess::LastErrorText());
}

unsigned long long RawInput::BytesAhead() const
{
    return std::min<unsigned long long>(velfx::BytesAhead(m_fd), m_bytesLeft);
}

long RawInput::ReadSplit(SplitReader& reader, void* buffer, std::size_t bytes)
{
    if (m_bytesLeft == 0)
        return 0;
    const off_t at = lseek(m_fd, 0, SEEK_CUR);
    if (at < 0)
        return -1;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, m_bytesLeft));
    const long got = reader.ReadAt(m_fd, static_cast<unsigned char*>(buffer), want,
                                   static_cast<std::uint64_t>(at));
    if (got <= 0)
        return got;
    if (lseek(m_fd, at + got, SEEK_SET) < 0)
        return -1;
    m_bytesLeft -= static_cast<std::uint64_t>(got);
    return got;
}

long RawInput::Read(void* buffer, std::size_t bytes)
{
    if (m_bytesLeft == 0)
        return 0;
    const long got = ReadSome(
        m_fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(bytes, m_bytesLeft)));
    if (got > 0)
        m_bytesLeft -= static_cast<std::uint64_t>(got);
    return got;
}

void RawInput::CheckRangeRead(std::uint64_t frames, std::size_t partialBytes) const
{
    if (!m_ranged || (frames == m_rangeFrames && partialBytes == 0))
        return;
    const std::uint64_t at = m_firstFrame + frames;
    std::string where = partialBytes > 0 ? "inside frame " + std::to_string(at) + " (" +
                                               std::to_string(partialBytes) + " of " +
                                               std::to_string(m_frameBytes) + " bytes)"
                                         : "before frame " + std::to_string(at);
    throw Failure(m_name + " ended " + where + ", short of the " +
                  Plural(m_rangeFrames, "frame", "frames") + " " + m_option +
                  " found in it at the start: it changed while it was read");
}

}  // namespace velfx
