// When the module cannot allocate a text, the export fails and leaves the output alone.
// This program interposes SysAllocString for the module it loads, so a failure can be forced.
#include "LoadedModule.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {
bool g_failAllocation = false;
}

extern "C" __attribute__((visibility("default"))) BSTR SysAllocString(const OLECHAR* text)
{
    if (g_failAllocation)
        return nullptr;
    using Real = BSTR (*)(const OLECHAR*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SysAllocString"));
    return real(text);
}

namespace {

TEST(TextAllocationFailure, ExportsReturnZeroAndLeaveTheOutput)
{
    LoadedModule module;
    std::u16string text;
    ASSERT_TRUE(module.Name(0, text));  // the interposed allocator works when asked to

    g_failAllocation = true;
    for (unsigned int index = 0; index < 3; ++index)
        EXPECT_TRUE(module.TextsRefused(index)) << index;
    g_failAllocation = false;
    EXPECT_TRUE(module.Name(2, text));
    EXPECT_EQ(text, u"Splash");
}

}  // namespace
