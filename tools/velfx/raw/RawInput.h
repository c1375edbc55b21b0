// Where the frames of a raw stream come from: stdin or a named file, the whole stream, or
// frames picked by number from a file that can be seeked in.
#pragma once

#include "io/FileIdentity.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velfx {

class SplitReader;

// Frames `first` to `first + count - 1` of the input, counted from 0 at its first byte.
struct FrameRange {
    std::uint64_t first = 0;
    std::uint64_t count = 1;
};

// "--frames F:N", as messages show it.
std::string FramesOption(const FrameRange& range);

// The input, open from construction to destruction (stdin is left open).
class RawInput {
public:
    // `path` "-" is stdin. Without a range the input is read to its end, whatever it is.
    // With one, it must be a regular file, and its frame `range.first` must be whole: the
    // descriptor is left at that frame, and reads end after min(count, whole frames from
    // there on). Throws Failure, with a line that names the input and how many frames it
    // holds, when the input cannot be opened or is a folder; and with a range, when it is
    // no file, when the range starts at or past its last whole frame, or when the range
    // includes a frame the file ends inside.
    RawInput(const std::string& path, std::size_t frameBytes, const FrameRange* range);
    ~RawInput();
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;

    int Descriptor() const { return m_fd; }
    const std::string& Name() const { return m_name; }
    const FileIdentity& Identity() const { return m_identity; }
    // The input's own number of the first frame read: the range's first, or 0.
    std::uint64_t FirstFrame() const { return m_firstFrame; }
    bool Ranged() const { return m_ranged; }

    // Bytes still to be read to the end of a regular file, or of the range; 0 where no end
    // is known (a pipe, a device).
    unsigned long long BytesAhead() const;
    // As ReadSome, but 0 once the range's last byte has been read.
    long Read(void* buffer, std::size_t bytes);
    // As Read, for a regular file, in two halves at once through `reader`. The descriptor's
    // offset moves past the bytes that came, as a read would move it.
    long ReadSplit(SplitReader& reader, void* buffer, std::size_t bytes);

    // After the last read, with the whole frames that came and the bytes of a frame cut
    // short: throws Failure when a range did not arrive whole (the file shrank while it was
    // read), naming the frame where it ended by the input's own numbers.
    void CheckRangeRead(std::uint64_t frames, std::size_t partialBytes) const;

private:
    void Seek(const FrameRange& range, unsigned long long size);

    std::string m_name;
    int m_fd = -1;
    bool m_owned = false;
    FileIdentity m_identity;
    std::size_t m_frameBytes;
    bool m_ranged = false;
    std::uint64_t m_firstFrame = 0;
    std::uint64_t m_rangeFrames = 0;  // what a range is to deliver
    std::uint64_t m_bytesLeft;        // before a range's end
    std::string m_option;             // "--frames F:N", for messages
};

}  // namespace velfx
