// velfx: a command-line host for velEffect.eft. For now it lists the effects and solarizes a
// small frame to show the module working end to end.
#include "host/SImage.h"
#include "platform/Platform.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

// Walks the UTF-16 units and writes one to four UTF-8 bytes for each code point. The length comes
// from the BSTR itself, so a null one gives an empty string.
std::string ToUtf8(BSTR text)
{
    std::string out;
    const UINT length = SysStringLen(text);
    for (UINT i = 0; i < length; ++i) {
        unsigned int c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length) {
            // A surrogate pair takes two units, hence the extra step of `i`: D83D DE00 gives
            // 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Swaps the program's own file name for the module's: "bin/velfx" gives "bin/velEffect.eft", a
// bare "velfx" gives "./velEffect.eft". The slash in every result makes dlopen open that path
// instead of searching the library directories.
std::string ModulePath(const char* argv0)
{
    std::string self(argv0);
    const std::string::size_type slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
           "/velEffect.eft";
}

}  // namespace

int main(int, char** argv)
{
    const std::string path = ModulePath(argv[0]);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "velfx: cannot load %s: %s\n", path.c_str(), dlerror());
        return 1;
    }
    // dlsym returns untyped addresses, so the compiler cannot check these signatures against the
    // module's exports; change both sides together.
    auto count = reinterpret_cast<int (*)()>(dlsym(module, "GetEffectCount"));
    auto name = reinterpret_cast<int (*)(unsigned int, BSTR*)>(dlsym(module, "GetEffectName"));
    auto description =
        reinterpret_cast<int (*)(unsigned int, BSTR*)>(dlsym(module, "GetEffectDescription"));
    auto create = reinterpret_cast<CSEffect* (*)(int)>(dlsym(module, "CreateEffect"));
    auto close = reinterpret_cast<void (*)(CSEffect*)>(dlsym(module, "CloseEffect"));
    if (!count || !name || !description || !create || !close) {
        std::fprintf(stderr, "velfx: %s lacks the effect exports\n", path.c_str());
        return 1;
    }

    for (int i = 0; i < count(); ++i) {
        // Both start null because a failed name lookup skips the description call, and
        // SysFreeString ignores null.
        BSTR n = nullptr, d = nullptr;
        if (name(i, &n) && description(i, &d))
            std::printf("%d  %-10s  %s\n", i, ToUtf8(n).c_str(), ToUtf8(d).c_str());
        SysFreeString(n);
        SysFreeString(d);
    }

    CSEffect* solarize = create(1);
    CSImage src(4, 1), dst(4, 1);
    const unsigned char values[4] = {0, 127, 128, 200};
    // Each pixel starts one value further on, so every channel meets all four values: pixel 1
    // holds 127, 128, 200, 0.
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c)
            src.GetBits()[4 * x + c] = values[(x + c) % 4];
    solarize->OnRender(&dst, &src, 0, 0, 0, 0);
    std::printf("Solarize:");
    for (int i = 0; i < 16; ++i)
        std::printf(" %u->%u", src.GetBits()[i], dst.GetBits()[i]);
    std::printf("\n");
    // The effect goes back before dlclose, as its code lives in the module.
    close(solarize);
    dlclose(module);
    return 0;
}
