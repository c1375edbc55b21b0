// No kernel reads (or, filling it, writes) a field value past the field's count, for any
// width and height. The field is placed so that it ends where an inaccessible page begins: a
// read past it faults.
#include "Frames.h"
#include "KernelPath.h"
#include "velEffect/cpu/KernelTable.h"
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
        m_size = (bytes + page - 1) / page * page + page;
        void* base = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
        if (base == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        m_base = static_cast<unsigned char*>(base);
        unsigned char* guard = m_base + m_size - page;
        mprotect(guard, page, PROT_NONE);
        m_values = reinterpret_cast<std::int32_t*>(guard - bytes);
        for (std::int32_t i = 0; i < count; ++i)
            m_values[i] = (i * 7919) & 0x7FFF;
    }
    ~GuardedValues() { munmap(m_base, m_size); }
    GuardedValues(const GuardedValues&) = delete;
    GuardedValues& operator=(const GuardedValues&) = delete;

    std::int32_t* get() const { return m_values; }

private:
    unsigned char* m_base = nullptr;
    std::size_t m_size = 0;
    std::int32_t* m_values = nullptr;
};

// Every row of the kernel table this processor runs: its entries fill the field and then read
// it (the fused ones as they go), and its fill alone.
TEST(FieldBounds, KernelsReadOnlyInsideTheField)
{
    const std::vector<KernelPathCase> paths = KernelPaths();
    if (SupportedVectorLevel() < kVectorLevelCount - 1)
        std::printf("This processor runs up to %s: the levels above it are not checked here.\n",
                    VectorLevelName(SupportedVectorLevel()));
    for (long w = 1; w <= 41; ++w)
        for (long h = 1; h <= 41; ++h) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            const std::int32_t count = RandomFieldCount(w, h);
            const GuardedValues values(count);
            TestFrame src(w, h, 0, static_cast<std::uint32_t>(w * 100 + h)), dst(w, h);
            const KernelFrame frame = KernelFrameOf(dst.get(), src.get());
            for (const KernelPathCase& path : paths) {
                const KernelSet& kernels = path.Kernels();
                kernels.filmGrain(frame, values.get(), count, 5, 64);
                SplashEntry(kernels, frame, 8)(frame, values.get(), count, 5, 8);
                kernels.fill(values.get(), count, 5);
                ASSERT_TRUE(dst.PaddingIntact()) << path.Name();
            }
        }
}

}  // namespace
