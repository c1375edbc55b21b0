// The stand-ins for the Windows services: BSTR layout, LoadStringW's contract, DllMain.
#include "KernelPath.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks string allocation, string loading and the module entry point by calling them directly.
// The LoadString tests depend on g_hModule having been set at load, and the DllMain test
// overwrites that shared handle and puts it back before it ends.
TEST(Bstr, HasTheWindowsLayout)
{
    const OLECHAR text[] = u"Grain\u00e9\U0001F600";
    BSTR s = SysAllocString(text);
    ASSERT_NE(s, nullptr);
    // Five ASCII letters, one accented letter and a surrogate pair make 8 units: 18 bytes / 2 - 1
    // for the NUL. The prefix is therefore 16 bytes.
    const UINT units = sizeof(text) / sizeof(OLECHAR) - 1;  // the emoji is two units
    EXPECT_EQ(SysStringLen(s), units);
    EXPECT_EQ(SysStringByteLen(s), units * 2);
    std::uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<const char*>(s) - 4, 4);
    EXPECT_EQ(prefix, units * 2);
    EXPECT_EQ(std::memcmp(s, text, sizeof(text)), 0);  // including the closing NUL
    SysFreeString(s);

    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);
    SysFreeString(empty);

    // The length comes from the argument, so the inner NUL counts as text.
    BSTR embedded = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(embedded), 3u);
    EXPECT_EQ(embedded[2], u'b');
    SysFreeString(embedded);
}

TEST(Bstr, NullIsHandled)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(LoadString, FollowsTheWindowsContract)
{
    ASSERT_NE(g_hModule, nullptr) << "DllMain did not run at load";
    struct Case {
        UINT id;
        int max;
        int returned;
        std::u16string text;
    };
    // max counts the closing NUL but the return value does not, so 9 units need a max of 10.
    const Case cases[] = {
        {500, 256, 9, u"Film Gain"},
        {501, 256, 27, u"Produce Film Grain in Movie"},
        {500, 10, 9, u"Film Gain"},  // exactly room for the text and its NUL
        {500, 9, 8, u"Film Gai"},    // truncated, still terminated
        {505, 4, 3, u"Spl"},
        {500, 1, 0, u""},
        {499, 256, 0, u"?"},  // missing ids leave the buffer alone
        {506, 256, 0, u"?"},
    };
    for (const Case& c : cases) {
        WCHAR buffer[256];
        // The marker separates two cases that both return 0: a max of 1 writes an empty string, a
        // missing id writes nothing.
        buffer[0] = u'?';
        buffer[1] = 0;
        EXPECT_EQ(LoadStringW(g_hModule, c.id, buffer, c.max), c.returned) << c.id << "/" << c.max;
        EXPECT_EQ(std::u16string(buffer), c.text) << c.id << "/" << c.max;
    }
}

TEST(LoadString, ZeroMaxGivesAPointerToTheText)
{
    const WCHAR* text = nullptr;
    // With a max of 0 the buffer argument is the address of a pointer to fill in. The text is then
    // read by the returned length, not up to a NUL.
    EXPECT_EQ(LoadStringW(g_hModule, 504, reinterpret_cast<LPWSTR>(&text), 0), 6);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, 6), u"Splash");
}

TEST(LoadString, AnotherModulesHandleFindsNothing)
{
    WCHAR buffer[16] = {};
    EXPECT_EQ(LoadStringW(nullptr, 500, buffer, 16), 0);
    int local = 0;
    EXPECT_EQ(LoadStringW(reinterpret_cast<HINSTANCE>(&local), 500, buffer, 16), 0);
}

TEST(DllMain, StoresTheHandleOnlyAtProcessAttach)
{
    HINSTANCE saved = g_hModule;
    int other = 0;
    auto* fake = reinterpret_cast<HINSTANCE>(&other);
    // Each of these reasons must report TRUE yet leave the handle as it was.
    for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH}) {
        EXPECT_EQ(DllMain(fake, reason, nullptr), TRUE);
        EXPECT_EQ(g_hModule, saved) << reason;
    }
    EXPECT_EQ(DllMain(fake, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(g_hModule, fake);
    // Reached even when a check above fails, since EXPECT does not leave the test; otherwise later
    // users of the handle would get the address of a dead local.
    g_hModule = saved;
}

}  // namespace
