// Test frames: random pixels, rows padded with sentinel bytes that no effect may write.
#pragma once

#include <velEffect/SImage.h>

#include <cstdint>
#include <random>
#include <vector>

constexpr unsigned char kSentinel = 0xA5;

class TestFrame {
public:
    // `pad` extra bytes after each row's 4 * width, plus a guard of 16 after the last row.
    TestFrame(long width, long height, long pad = 0, std::uint32_t fillSeed = 1)
        : m_width(width), m_height(height), m_pitch(4 * width + pad),
          m_storage(Offset(height) + kGuard, kSentinel),
          m_image(m_storage.data(), width, height, m_pitch)
    {
        std::mt19937 random(fillSeed);
        for (long y = 0; y < height; ++y)
            for (long i = 0; i < 4 * width; ++i)
                m_storage[Offset(y) + i] = static_cast<unsigned char>(random());
    }

    CSImage* get() { return &m_image; }
    unsigned char* Pixel(long x, long y) { return m_storage.data() + Offset(y) + 4 * x; }

    // The 4 * width bytes of every row, without padding.
    std::vector<unsigned char> Pixels() const
    {
        std::vector<unsigned char> bytes;
        for (long y = 0; y < m_height; ++y)
            bytes.insert(bytes.end(), m_storage.begin() + Offset(y),
                         m_storage.begin() + Offset(y) + 4 * m_width);
        return bytes;
    }

    void Fill(std::uint32_t pixel)
    {
        for (long y = 0; y < m_height; ++y)
            for (long x = 0; x < m_width; ++x)
                for (int c = 0; c < 4; ++c)
                    Pixel(x, y)[c] = static_cast<unsigned char>(pixel >> (8 * c));
    }

    // True when no byte outside the rows' pixels changed.
    bool PaddingIntact() const
    {
        for (std::size_t i = 0; i < m_storage.size(); ++i) {
            if (m_pitch == 0) {
                if (m_storage[i] != kSentinel)
                    return false;
                continue;
            }
            const long row = static_cast<long>(i / static_cast<std::size_t>(m_pitch));
            const long column = static_cast<long>(i % static_cast<std::size_t>(m_pitch));
            const bool inPixels = row < m_height && column < 4 * m_width;
            if (!inPixels && m_storage[i] != kSentinel)
                return false;
        }
        return true;
    }

private:
    static constexpr std::size_t kGuard = 16;
    // In size_t: long is 32 bits on Windows, too narrow for the byte offsets of large frames.
    std::size_t Offset(long y) const
    {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_pitch);
    }

    long m_width;
    long m_height;
    long m_pitch;
    std::vector<unsigned char> m_storage;
    CSImage m_image;
};
