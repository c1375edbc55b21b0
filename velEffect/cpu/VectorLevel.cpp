// Choosing the vector level: cpuid for the instructions, xgetbv for the OS saving the wide
// registers, and VEL_VECTOR_LEVEL so that CI can prove the lower levels on any machine.
#include "velEffect/cpu/VectorLevel.h"

#include <cstdlib>
#include <cstring>

int g_vectorLevelLimit = -1;

namespace {

// -1 until the first render asks. Threads that race here compute the same value, so the
// relaxed accesses only keep the compiler honest; they are plain moves on x86.
int g_chosenLevel = -1;

constexpr unsigned int kSse41Bit = 1u << 19;    // cpuid 1, ecx
constexpr unsigned int kOsxsaveBit = 1u << 27;  // cpuid 1, ecx: xgetbv is usable
constexpr unsigned int kAvxBit = 1u << 28;      // cpuid 1, ecx
constexpr unsigned int kAvx2Bit = 1u << 5;      // cpuid 7.0, ebx
constexpr unsigned int kAvx512Bits =            // cpuid 7.0, ebx: F, BW, VL
    (1u << 16) | (1u << 30) | (1u << 31);
constexpr unsigned int kXmmYmmState = 0x6;  // XCR0: the OS saves SSE and AVX state
// XCR0: and the mask registers and all 32 registers' full 512 bits. A processor with AVX-512
// under an OS that does not save that state must not use it: a task switch would lose it.
constexpr unsigned int kZmmState = kXmmYmmState | 0xE0;

struct CpuidResult {
    unsigned int a, b, c, d;
};

// By hand rather than through <cpuid.h>, which clashes with the Windows headers' own __cpuid
// in some MSVC-mode builds.
CpuidResult Cpuid(unsigned int leaf, unsigned int subleaf)
{
    CpuidResult r;
    __asm__ volatile("cpuid"
                     : "=a"(r.a), "=b"(r.b), "=c"(r.c), "=d"(r.d)
                     : "a"(leaf), "c"(subleaf));
    return r;
}

unsigned int ExtendedControlRegister0()
{
    unsigned int low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

VectorLevel AskProcessor()
{
    const unsigned int maxLeaf = Cpuid(0, 0).a;
    if (maxLeaf < 1)
        return kVectorSse2;
    const unsigned int c = Cpuid(1, 0).c;
    const bool sse41 = (c & kSse41Bit) != 0;
    const bool osSaves = (c & kOsxsaveBit) != 0 && (c & kAvxBit) != 0;
    const unsigned int saved = osSaves ? ExtendedControlRegister0() : 0;
    const bool ymmSaved = (saved & kXmmYmmState) == kXmmYmmState;
    const unsigned int leaf7 = maxLeaf >= 7 ? Cpuid(7, 0).b : 0;
    const bool avx2 = ymmSaved && (leaf7 & kAvx2Bit) != 0;
    const bool avx512 =
        avx2 && (saved & kZmmState) == kZmmState && (leaf7 & kAvx512Bits) == kAvx512Bits;
    // Every AVX2 processor has SSE4.1.
    if (!sse41)
        return kVectorSse2;
    return avx512 ? kVectorAvx512 : avx2 ? kVectorAvx2 : kVectorSse41;
}

// The level VEL_VECTOR_LEVEL names, or -1 when it is unset or names none.
int EnvironmentLimit()
{
    const char* text = std::getenv("VEL_VECTOR_LEVEL");
    if (text == nullptr)
        return -1;
    for (int level = 0; level < kVectorLevelCount; ++level)
        if (std::strcmp(text, VectorLevelName(static_cast<VectorLevel>(level))) == 0)
            return level;
    return -1;
}

int Lower(int level, int limit)
{
    return limit >= 0 && limit < level ? limit : level;
}

}  // namespace

VectorLevel SupportedVectorLevel()
{
    return AskProcessor();
}

VectorLevel ActiveVectorLevel()
{
    int chosen = __atomic_load_n(&g_chosenLevel, __ATOMIC_RELAXED);
    if (chosen < 0) {
        chosen = Lower(AskProcessor(), EnvironmentLimit());
        __atomic_store_n(&g_chosenLevel, chosen, __ATOMIC_RELAXED);
    }
    return static_cast<VectorLevel>(Lower(chosen, g_vectorLevelLimit));
}

const char* VectorLevelName(VectorLevel level)
{
    return kVectorLevelNames[level];
}
