// PrependBytes over a stdio cookie stream (fopencookie), which reads the prefix first and
// then the stream it wraps.
#include "io/PrependBytes.h"

#include "common/ErrorText.h"
#include "io/Failure.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/types.h>

namespace velfx {

namespace {

// Keeps a heap record with its own copy of the prefix and a read position. PrependBytes hands it
// to fopencookie; stdio then passes it to ReadPrepended for data and finally to ClosePrepended,
// which frees it. The wrapped stream must stay open until then.
struct Prepended {
    std::FILE* stream;
    std::vector<unsigned char> prefix;
    std::size_t next = 0;
    bool closeStream;
};

ssize_t ReadPrepended(void* cookie, char* buffer, std::size_t size)
{
    Prepended& source = *static_cast<Prepended*>(cookie);
    // One call never mixes the sources: with 4 prefix bytes and a size of 4096, it returns 4, and
    // the next call reads the stream.
    if (source.next < source.prefix.size()) {
        const std::size_t count = std::min(size, source.prefix.size() - source.next);
        std::memcpy(buffer, source.prefix.data() + source.next, count);
        source.next += count;
        return static_cast<ssize_t>(count);
    }
    const std::size_t got = std::fread(buffer, 1, size, source.stream);
    // Bytes got before an error are still delivered; 0 means end of file.
    if (got == 0 && std::ferror(source.stream))
        return -1;
    return static_cast<ssize_t>(got);
}

int ClosePrepended(void* cookie)
{
    Prepended* source = static_cast<Prepended*>(cookie);
    const int result = source->closeStream ? std::fclose(source->stream) : 0;
    delete source;
    return result;
}

}  // namespace

std::FILE* PrependBytes(std::FILE* stream, const unsigned char* prefix, std::size_t length,
                        bool closeStream, const std::string& name)
{
    Prepended* source =
        new Prepended{stream, std::vector<unsigned char>(prefix, prefix + length), 0, closeStream};
    // Seek stays null, so the result cannot be repositioned.
    cookie_io_functions_t functions = {};
    functions.read = &ReadPrepended;
    functions.close = &ClosePrepended;
    std::FILE* result = fopencookie(source, "rb", functions);
    if (result == nullptr) {
        // Taken before the delete, which might change errno.
        const std::string reason = velProcess::LastErrorText();
        delete source;
        throw Failure("cannot read " + name + ": " + reason);
    }
    return result;
}

}  // namespace velfx
