// A small host of velEffect.eft: loads the module, lists its effects, renders one frame
// through Solarize and prints a checksum of the result.
//
//   effect_host [MODULE]     (MODULE defaults to the installed velEffect.eft)
#include <velEffect/Exports.h>
#include <velEffect/OleAut.h>
#include <velEffect/SImage.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

namespace {

// The module's texts are UTF-16; these are ASCII, anything else is shown as '?'.
std::string Narrow(BSTR text)
{
    std::string narrow;
    for (UINT i = 0; i < SysStringLen(text); ++i)
        narrow += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return narrow;
}

// The host owns each text it receives and frees it with SysFreeString.
std::string Text(velEffect::GetEffectNameFn get, unsigned int index)
{
    BSTR text = nullptr;
    if (get(index, &text) != 1)
        return "(none)";
    std::string narrow = Narrow(text);
    SysFreeString(text);
    return narrow;
}

// 32-bit FNV-1a of a frame's rows, without the padding past each row's end.
std::uint32_t Checksum(CSImage& frame)
{
    std::uint32_t hash = 2166136261u;
    for (long y = 0; y < frame.Height(); ++y) {
        const unsigned char* row = frame.GetBits() + y * frame.Pitch();
        for (long x = 0; x < 4 * frame.Width(); ++x)
            hash = (hash ^ row[x]) * 16777619u;
    }
    return hash;
}

template <class Fn>
Fn Find(void* module, const char* name)
{
    return reinterpret_cast<Fn>(dlsym(module, name));
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : VEL_MODULE;
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto count = Find<velEffect::GetEffectCountFn>(module, "GetEffectCount");
    auto name = Find<velEffect::GetEffectNameFn>(module, "GetEffectName");
    auto description = Find<velEffect::GetEffectDescriptionFn>(module, "GetEffectDescription");
    auto create = Find<velEffect::CreateEffectFn>(module, "CreateEffect");
    auto close = Find<velEffect::CloseEffectFn>(module, "CloseEffect");
    if (!count || !name || !description || !create || !close) {
        std::fprintf(stderr, "%s is not an effect module\n", path);
        return 1;
    }

    int solarize = -1;
    for (int i = 0; i < count(); ++i) {
        const std::string effect = Text(name, i);
        std::printf("%d %s: %s\n", i, effect.c_str(), Text(description, i).c_str());
        if (effect == "Solarize")
            solarize = i;
    }

    // Five pixels, so that one row has a group of four and a pixel after it. Pixel i holds
    // levels i, i + 1, i + 2 and i + 3 (mod 5) of the list in its four bytes.
    const unsigned char levels[5] = {0, 127, 128, 200, 255};
    CSImage source(5, 1);
    CSImage result(5, 1);
    for (int i = 0; i < 5; ++i)
        for (int byte = 0; byte < 4; ++byte)
            source.GetBits()[4 * i + byte] = levels[(i + byte) % 5];

    CSEffect* effect = create(solarize);
    if (effect == nullptr) {
        std::fprintf(stderr, "the module has no Solarize\n");
        return 1;
    }
    long status;
    try {
        // The seed drives the random effects; the three extras are passed through unread.
        status = effect->OnRender(&result, &source, 0, 0, 0, 0);
    } catch (const std::bad_alloc&) {
        status = -1;  // only the random effects allocate, and only for a new frame size
    }
    close(effect);
    if (status != 0) {
        std::fprintf(stderr, "OnRender failed: %ld\n", status);
        return 1;
    }
    std::printf("Solarize 5x1: %08x\n", static_cast<unsigned>(Checksum(result)));
    dlclose(module);
    return 0;
}
