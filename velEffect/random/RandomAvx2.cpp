// The four-lane fill for AVX2.
// Eight values to a register. Compiled with AVX2 enabled and called only once cpuid has said
// it is there.
#include "velEffect/random/RandomAvx2.h"

#include "velEffect/random/Random.h"

void FillRandom4Avx2(std::int32_t* values, std::int32_t count, std::uint32_t seed)
{
    FieldWriter writer(values, count, seed,
                       static_cast<std::int64_t>(count) * 4 >= kStreamFieldBytes);
    writer.Finish();
}
