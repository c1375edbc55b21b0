// SHA-256 over a stream of bytes fed in pieces: what a segment's manifest records of its
// frames, in the form sha256sum prints and checks, so that a farm's join needs no velfx.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velfx {

class Sha256 {
public:
    Sha256();
    void Update(const void* bytes, std::size_t count);
    // 64 lowercase hex digits. Ends the stream: call once.
    std::string HexDigest();

private:
    void Block(const unsigned char* block);

    std::array<std::uint32_t, 8> m_state;
    std::array<unsigned char, 64> m_pending;
    std::size_t m_pendingBytes = 0;
    std::uint64_t m_totalBytes = 0;
};

}  // namespace velfx
