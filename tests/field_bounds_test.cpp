// No kernel reads (or, filling it, writes) a field value past the field's count, for any
// width and height. The field is placed so that it ends where an inaccessible page begins: a
// read past it faults.
#include "Frames.h"
#include "velEffect/effects/FilmGrain.h"
#include "velEffect/effects/Splash.h"
#include "velEffect/cpu/VectorLevel.h"
#include "velEffect/effects/WideKernels.h"
#include "velEffect/random/RandomField.h"

#include <cstdio>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// `count` values ending at a PROT_NONE page.
class GuardedValues {
public:
    explicit GuardedValues(std::int32_t count)
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(std::int32_t);
        // Rounds the values up to whole pages and adds one page for the guard. With 4096-byte
        // pages, 1025 values take 4100 bytes, so two pages plus the guard: 12288. A count of 0
        // maps the guard alone.
        m_size = (bytes + page - 1) / page * page + page;
        void* base = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
        if (base == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        m_base = static_cast<unsigned char*>(base);
        unsigned char* guard = m_base + m_size - page;
        mprotect(guard, page, PROT_NONE);
        // The last value must touch the guard, so the slack of the rounding lies in front of the
        // first one. Five values start 20 bytes before the guard: aligned for int32_t, but not to
        // 16 or 32 bytes.
        m_values = reinterpret_cast<std::int32_t*>(guard - bytes);
        for (std::int32_t i = 0; i < count; ++i)
            m_values[i] = (i * 7919) & 0x7FFF;
    }
    // Unmaps slack, values and guard in one call. Copying is deleted because a second owner would
    // unmap the same range again.
    ~GuardedValues() { munmap(m_base, m_size); }
    GuardedValues(const GuardedValues&) = delete;
    GuardedValues& operator=(const GuardedValues&) = delete;

    // Hands out a writable pointer even from a const object, since the fill kernels write through
    // it.
    std::int32_t* get() const { return m_values; }

private:
    unsigned char* m_base = nullptr;
    std::size_t m_size = 0;
    std::int32_t* m_values = nullptr;
};

// An overrun ends the whole process with a fault instead of failing an assertion; the assertions
// watch the frame's padding. Each size gets a new mapping, so values overwritten by one size never
// reach the next.
TEST(FieldBounds, KernelsReadOnlyInsideTheField)
{
    // Calling a kernel the processor lacks would stop the test on an illegal instruction, hence
    // the two gates below.
    const bool sse41 = SupportedVectorLevel() >= kVectorSse41;
    const bool avx2 = SupportedVectorLevel() >= kVectorAvx2;
    if (!avx2)
        std::printf("This processor has no AVX2%s: those kernels are not checked here.\n",
                    sse41 ? "" : " and no SSE4.1");
    // Widths up to 41 leave every remainder modulo 4 and modulo 8, so row tails of each length
    // occur.
    for (long w = 1; w <= 41; ++w)
        for (long h = 1; h <= 41; ++h) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            const GuardedValues values(RandomFieldCount(w, h));
            TestFrame src(w, h, 0, static_cast<std::uint32_t>(w * 100 + h)), dst(w, h);
            SplashVector(dst.get(), src.get(), values.get(), 0);
            SplashScalar(dst.Pixel(0, 0), src.Pixel(0, 0), values.get(), w, h, 4 * w, 4 * w, 8);
            GrainVector(dst.get(), src.get(), values.get(), 3);
            GrainScalar(dst.Pixel(0, 0), src.Pixel(0, 0), values.get(), w, h, 4 * w, 4 * w, 64);
            ASSERT_TRUE(dst.PaddingIntact());
            const KernelFrame frame{dst.Pixel(0, 0), src.Pixel(0, 0), w, h, 4 * w, 4 * w};
            if (sse41) {
                FilmGrainSse41(frame, values.get(), 64);
                SplashSse41(frame, values.get(), 8);
                // Runs after both kernels above, because it overwrites the values they read.
                FillRandom4Sse41(values.get(), RandomFieldCount(w, h), 5);
                ASSERT_TRUE(dst.PaddingIntact());
            }
            if (avx2) {
                // These write the field as well as read it: both must stay inside.
                std::int32_t* field = values.get();
                const std::int32_t count = RandomFieldCount(w, h);
                FilmGrainAvx2(frame, field, count, 5, 64);
                SplashAvx2(frame, field, count, 5, 8);
                FillRandom4Avx2(field, count, 5);
                ASSERT_TRUE(dst.PaddingIntact());
            }
        }
}

}  // namespace
