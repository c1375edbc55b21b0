// velfx shows the module's UTF-16 texts as UTF-8; units that pair with nothing must not turn
// into bytes that are not UTF-8 at all.
#include "loader/EffectModule.h"

#include <gtest/gtest.h>

TEST(VelfxText, Utf16BecomesUtf8)
{
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"Splash", "Splash"},
        {u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string{0xD800, u'A'}, "\xEF\xBF\xBD" "A"},  // high half, then no low half
        {std::u16string{0xDC00, u'A'}, "\xEF\xBF\xBD" "A"},  // low half alone
        {std::u16string{u'A', 0xD83D}, "A\xEF\xBF\xBD"},     // high half at the end
        {std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velLoader::ToUtf8(c.in.data(), c.in.size()), c.out);
}
