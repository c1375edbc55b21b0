// A small C++ host, built both in the MSVC ABI (run under Wine) and natively, that renders a
// table of cases through the three effects and prints a checksum of every destination frame,
// its row padding included. The two builds must print the same lines: that ties the shipping
// DLL to the byte-exact suite of the native build.
//
// effect_checksums MODULE
// MODULE is the shipped module; on Windows a path relative to this program's folder (the
// host's plug-in folder), elsewhere a path for dlopen. The module's code is linked in as well,
// since only that way can a host reach the kernel switch: the linked code renders every case
// on both kernel paths, the loaded module on its own (vector) path.
#include "platform/Platform.h"
#include "velEffect/Module.h"

#include <velEffect/Exports.h>
#include <velEffect/SImage.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

using velEffect::CloseEffectFn;
using velEffect::CreateEffectFn;

struct EffectSource {
    const char* name;
    CreateEffectFn create;
    CloseEffectFn close;
    int useVector;  // the linked code's switch while rendering; ignored for the module
};

}  // namespace

#if defined(_WIN32)
namespace {
bool LoadModule(const char* relative, EffectSource& source)
{
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    while (length > 0 && path[length - 1] != L'\\')
        --length;
    for (const char* c = relative; *c != 0 && length + 1 < MAX_PATH; ++c)
        path[length++] = static_cast<WCHAR>(*c);
    path[length] = 0;
    HMODULE module = LoadLibraryW(path);
    if (module == nullptr) {
        std::printf("LoadLibraryW(%s) failed, error %lu\n", relative,
                    static_cast<unsigned long>(GetLastError()));
        return false;
    }
    source.create = reinterpret_cast<CreateEffectFn>(GetProcAddress(module, "CreateEffect"));
    source.close = reinterpret_cast<CloseEffectFn>(GetProcAddress(module, "CloseEffect"));
    return source.create != nullptr && source.close != nullptr;
}
}  // namespace
#else
#include <dlfcn.h>
namespace {
bool LoadModule(const char* path, EffectSource& source)
{
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::printf("dlopen failed: %s\n", dlerror());
        return false;
    }
    source.create = reinterpret_cast<CreateEffectFn>(dlsym(module, "CreateEffect"));
    source.close = reinterpret_cast<CloseEffectFn>(dlsym(module, "CloseEffect"));
    return source.create != nullptr && source.close != nullptr;
}
}  // namespace
#endif

namespace {

struct Case {
    long width;
    long height;
    long pad;  // bytes after each row's pixels
};

// Odd widths leave every vector tail length; the pads make pitches that are not 4 * width.
const Case kCases[] = {
    {1, 1, 0}, {3, 2, 4}, {7, 5, 12}, {16, 4, 0}, {33, 9, 20}, {129, 37, 8}, {64, 48, 256},
};
const std::uint32_t kSeeds[] = {0u, 1u, 0x9E3779B9u};
constexpr int kEffectCount = 3;
constexpr unsigned char kUnwritten = 0xCD;

// 32-bit FNV-1a.
std::uint32_t Checksum(const unsigned char* bytes, std::size_t count)
{
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < count; ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

// Source bytes from a fixed integer sequence, so both builds render the same input.
void FillSource(unsigned char* bytes, std::size_t count, std::uint32_t state)
{
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<unsigned char>(state >> 24);
    }
}

void RenderCase(const EffectSource& source, int effectIndex, const Case& frame,
                std::uint32_t seed)
{
    const long pitch = 4 * frame.width + frame.pad;
    const std::size_t bytes = static_cast<std::size_t>(pitch) * frame.height;
    unsigned char* srcBits = new unsigned char[bytes];
    unsigned char* dstBits = new unsigned char[bytes];
    FillSource(srcBits, bytes, static_cast<std::uint32_t>(frame.width * 131 + frame.height));
    std::memset(dstBits, kUnwritten, bytes);
    CSImage src(srcBits, frame.width, frame.height, pitch);
    CSImage dst(dstBits, frame.width, frame.height, pitch);

    g_useVector = source.useVector;
    CSEffect* effect = source.create(effectIndex);
    const long result = effect->OnRender(&dst, &src, seed, 0, 0, 0);
    source.close(effect);
    g_useVector = 1;

    std::printf("effect %d %-6s %4ldx%-3ld pitch %4ld seed %08lx result %ld checksum %08lx\n",
                effectIndex, source.name, frame.width, frame.height, pitch,
                static_cast<unsigned long>(seed), result,
                static_cast<unsigned long>(Checksum(dstBits, bytes)));
    delete[] srcBits;
    delete[] dstBits;
}

// A host may render in place, one frame as source and destination: the bytes must be those of
// an out-of-place render into a copy of the source. False when they are not.
bool InPlaceRendersAsOutOfPlace(const EffectSource& source, int effectIndex, const Case& frame)
{
    const long pitch = 4 * frame.width + frame.pad;
    const std::size_t bytes = static_cast<std::size_t>(pitch) * frame.height;
    unsigned char* srcBits = new unsigned char[bytes];
    unsigned char* dstBits = new unsigned char[bytes];
    unsigned char* bothBits = new unsigned char[bytes];
    FillSource(srcBits, bytes, static_cast<std::uint32_t>(frame.width * 131 + frame.height));
    std::memcpy(dstBits, srcBits, bytes);
    std::memcpy(bothBits, srcBits, bytes);
    CSImage src(srcBits, frame.width, frame.height, pitch);
    CSImage dst(dstBits, frame.width, frame.height, pitch);
    CSImage both(bothBits, frame.width, frame.height, pitch);

    g_useVector = source.useVector;
    CSEffect* effect = source.create(effectIndex);
    const long outOfPlace = effect->OnRender(&dst, &src, 7, 0, 0, 0);
    const long inPlace = effect->OnRender(&both, &both, 7, 0, 0, 0);
    source.close(effect);
    g_useVector = 1;
    const bool same = outOfPlace == 0 && inPlace == 0 && std::memcmp(dstBits, bothBits, bytes) == 0;
    if (!same)
        std::printf("effect %d %-6s %4ldx%-3ld in place: DIFFERS from out of place\n", effectIndex,
                    source.name, frame.width, frame.height);
    delete[] srcBits;
    delete[] dstBits;
    delete[] bothBits;
    return same;
}

// A frame past the largest a random effect renders must come back as std::bad_alloc, and
// the object must render again afterwards. False when it does not.
bool TooLargeFrameThrowsBadAlloc(const EffectSource& source, int effectIndex)
{
    unsigned char pixels[64] = {};
    CSImage huge(pixels, 1L << 15, 1L << 14, 4L << 15);
    CSImage little(pixels, 4, 4, 16);
    CSEffect* effect = source.create(effectIndex);
    bool caught = false;
    try {
        effect->OnRender(&huge, &huge, 1, 0, 0, 0);
    } catch (const std::bad_alloc&) {
        caught = true;
    }
    const long again = effect->OnRender(&little, &little, 1, 0, 0, 0);
    source.close(effect);
    std::printf("effect %d %-6s too-large frame: %s, then render %ld\n", effectIndex, source.name,
                caught ? "std::bad_alloc caught" : "NOT THROWN", again);
    return caught && again == 0;
}

// SImage.dll's own exception reaches this host with its message, and survives a copy made
// here (the copy frees its own message).
bool BadFrameThrowsInvalidArgument()
{
    try {
        CSImage frame(-1, 1);
    } catch (const std::invalid_argument& error) {
        const std::invalid_argument copy(error);
        std::printf("CSImage(-1, 1): std::invalid_argument caught: %s\n", copy.what());
        return true;
    }
    std::printf("CSImage(-1, 1): NOT THROWN\n");
    return false;
}

// 64-bit division: on 32-bit Windows the compiler calls helpers of the build's own runtime.
// Both builds must print the same quotients and remainders.
void PrintDivisions()
{
    const std::int64_t kPairs[][2] = {
        {7, 2}, {-7, 2}, {7, -2}, {-7, -2}, {0x123456789ABCDEFLL, 0x1234567LL},
        {-0x7FFFFFFFFFFFFFFFLL, 3}, {0x100000000LL, 0x100000000LL}, {5, 0x100000001LL},
    };
    for (const auto& pair : kPairs) {
        volatile std::int64_t a = pair[0];
        volatile std::int64_t b = pair[1];
        const std::int64_t results[] = {a / b, a % b};
        const std::uint64_t unsignedResults[] = {static_cast<std::uint64_t>(a) / static_cast<std::uint64_t>(b),
                                                 static_cast<std::uint64_t>(a) % static_cast<std::uint64_t>(b)};
        std::printf("divide");
        for (const std::int64_t value : results)
            std::printf(" %08lx%08lx", static_cast<unsigned long>(static_cast<std::uint64_t>(value) >> 32),
                        static_cast<unsigned long>(value & 0xFFFFFFFF));
        for (const std::uint64_t value : unsignedResults)
            std::printf(" %08lx%08lx", static_cast<unsigned long>(value >> 32),
                        static_cast<unsigned long>(value & 0xFFFFFFFF));
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::printf("usage: effect_checksums MODULE\n");
        return 2;
    }
    EffectSource module = {"module", nullptr, nullptr, 1};
    if (!LoadModule(argv[1], module))
        return 2;
    const EffectSource sources[] = {
        {"vector", &CreateEffect, &CloseEffect, 1},
        {"scalar", &CreateEffect, &CloseEffect, 0},
        module,
    };

    for (int effectIndex = 0; effectIndex < kEffectCount; ++effectIndex)
        for (const Case& frame : kCases)
            for (const std::uint32_t seed : kSeeds)
                for (const EffectSource& source : sources)
                    RenderCase(source, effectIndex, frame, seed);

    const int randomEffects[] = {0, 2};
    bool ok = true;
    bool inPlace = true;
    for (int effectIndex = 0; effectIndex < kEffectCount; ++effectIndex)
        for (const Case& frame : kCases)
            for (const EffectSource& source : sources)
                inPlace = InPlaceRendersAsOutOfPlace(source, effectIndex, frame) && inPlace;
    std::printf("in place: %s\n", inPlace ? "as out of place" : "DIFFERS");
    ok = inPlace && ok;
    for (const int randomEffect : randomEffects)
        for (const EffectSource& source : sources)
            ok = TooLargeFrameThrowsBadAlloc(source, randomEffect) && ok;
    ok = BadFrameThrowsInvalidArgument() && ok;
    PrintDivisions();
    return ok ? 0 : 1;
}
