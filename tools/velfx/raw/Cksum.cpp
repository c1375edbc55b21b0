// cksum's CRC, most significant bit first, eight bytes a step through eight tables (each
// table advances the CRC by one more byte of zeros than the one before), so that it keeps up
// with frames coming from memory.
#include "raw/Cksum.h"

#include <array>

namespace velfx {

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables()
{
    Tables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
        tables[0][byte] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t previous = tables[k - 1][byte];
            tables[k][byte] = (previous << 8) ^ tables[0][previous >> 24];
        }
    return tables;
}

constexpr Tables kTables = MakeTables();

std::uint32_t AddByte(std::uint32_t crc, unsigned char byte)
{
    return (crc << 8) ^ kTables[0][(crc >> 24) ^ byte];
}

std::uint32_t BigEndian(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

void Cksum::Update(const void* bytes, std::size_t count)
{
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    m_bytes += count;
    std::uint32_t crc = m_crc;
    for (; count >= 8; in += 8, count -= 8) {
        const std::uint32_t one = crc ^ BigEndian(in);
        const std::uint32_t two = BigEndian(in + 4);
        crc = kTables[7][one >> 24] ^ kTables[6][(one >> 16) & 0xFF] ^
              kTables[5][(one >> 8) & 0xFF] ^ kTables[4][one & 0xFF] ^ kTables[3][two >> 24] ^
              kTables[2][(two >> 16) & 0xFF] ^ kTables[1][(two >> 8) & 0xFF] ^
              kTables[0][two & 0xFF];
    }
    for (; count > 0; ++in, --count)
        crc = AddByte(crc, *in);
    m_crc = crc;
}

std::uint32_t Cksum::Crc() const
{
    // The count follows the bytes, least significant byte first, in as few bytes as it needs.
    std::uint32_t crc = m_crc;
    for (std::uint64_t count = m_bytes; count != 0; count >>= 8)
        crc = AddByte(crc, static_cast<unsigned char>(count & 0xFF));
    return ~crc;
}

std::string Cksum::Text() const
{
    return std::to_string(Crc()) + " " + std::to_string(m_bytes);
}

}  // namespace velfx
