// CSImage: the frames hosts make and the module walks.
#include <velEffect/SImage.h>

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

TEST(CSImage, OwnedFramesAreZeroedWithTheirPitch)
{
    CSImage packed(3, 2);
    EXPECT_EQ(packed.Width(), 3);
    EXPECT_EQ(packed.Height(), 2);
    // With no pitch given, rows are packed at four bytes a pixel: 4 * 3 = 12.
    EXPECT_EQ(packed.Pitch(), 12);
    CSImage padded(3, 2, 20);
    EXPECT_EQ(padded.Pitch(), 20);
    // 40 is 2 rows of 20 bytes, so the 8 padding bytes of each row must be zero too.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(padded.GetBits()[i], 0) << i;
}

TEST(CSImage, WrapsCallerMemory)
{
    unsigned char bits[32] = {};
    CSImage frame(bits, 2, 2, 16);
    EXPECT_EQ(frame.GetBits(), bits);
    // With a pitch of 16, byte 17 is the second byte of row 1; seeing the write in bits shows that
    // the frame did not copy them.
    frame.GetBits()[17] = 9;
    EXPECT_EQ(bits[17], 9);
    // Null bits are accepted here because a zero width leaves no pixels to address; the 1 x 1 case
    // below is refused.
    CSImage empty(nullptr, 0, 5, 0);
    EXPECT_EQ(empty.GetBits(), nullptr);
}

TEST(CSImage, RefusesImpossibleGeometry)
{
    unsigned char bits[16] = {};
    struct Case {
        const char* what;
        unsigned char* bits;
        long width, height, pitch;
        const char* message;
    };
    // Each row breaks one rule only, so the message tells which check fired. Four pixels need 16
    // bytes, which makes 15 one too short.
    const Case cases[] = {
        {"negative width", bits, -1, 1, 16, "negative width"},
        {"negative height", bits, 1, -1, 16, "negative height"},
        {"short pitch", bits, 4, 1, 15, "pitch"},
        {"negative pitch", bits, 1, 1, -4, "pitch"},
        {"null bits", nullptr, 1, 1, 4, "null bits"},
    };
    for (const Case& c : cases) {
        try {
            CSImage frame(c.bits, c.width, c.height, c.pitch);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
    EXPECT_THROW(CSImage(-2, 2), std::invalid_argument);
    EXPECT_THROW(CSImage(2, 2, 7), std::invalid_argument);
    EXPECT_THROW(CSImage(LONG_MAX / 2, 1), std::invalid_argument);  // 4 * width overflows
    // Here 4 * width still fits a long, so the geometry passes and the total size is what fails,
    // hence the other exception type.
    EXPECT_THROW(CSImage(LONG_MAX / 8, LONG_MAX / 8), std::bad_alloc);
    // Where long has 64 bits, 4 * 2^32 * 2^30 is 2^64: wrapped, it would be a 0-byte frame.
    if (sizeof(long) == 8) {
        const long wide = 1L << (sizeof(long) * 4), tall = 1L << (sizeof(long) * 4 - 2);
        EXPECT_THROW(CSImage(wide, tall), std::bad_alloc);
        EXPECT_THROW(CSImage(wide, tall, 4 * wide), std::bad_alloc);
    }
}

TEST(CSImage, MovesOwnership)
{
    CSImage a(2, 2);
    unsigned char* bits = a.GetBits();
    CSImage b(std::move(a));
    EXPECT_EQ(b.GetBits(), bits);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(a.GetBits(), nullptr);
    CSImage c(1, 1);
    // c already owns a 1 x 1 frame, so this assignment replaces a live buffer; pitch 8 is b's, not
    // c's former 4.
    c = std::move(b);
    EXPECT_EQ(c.GetBits(), bits);
    EXPECT_EQ(c.Pitch(), 8);
}

}  // namespace
