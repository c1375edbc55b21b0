// The checksum of POSIX cksum (CRC-32 of polynomial 0x04C11DB7 over the bytes and their count)
// over a stream fed in pieces: what a segment's manifest records of its frames, in the form
// cksum prints, so that a farm's join checks a segment with cksum at the speed of reading it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velfx {

class Cksum {
public:
    void Update(const void* bytes, std::size_t count);
    // "CRC BYTES", as `cksum < FILE` prints it.
    std::string Text() const;
    std::uint32_t Crc() const;
    std::uint64_t Bytes() const { return m_bytes; }

private:
    std::uint32_t m_crc = 0;  // of the bytes so far, before their count and the complement
    std::uint64_t m_bytes = 0;
};

}  // namespace velfx
