// Renders with the module's code linked in, so a test can choose the kernel path.
#pragma once

#include "Frames.h"
#include "velEffect/Module.h"

#include <gtest/gtest.h>

#include <vector>

// Sets g_useVector for the scope and restores it afterwards.
class KernelPath {
public:
    explicit KernelPath(bool vector) : m_saved(g_useVector) { g_useVector = vector ? 1 : 0; }
    ~KernelPath() { g_useVector = m_saved; }
    KernelPath(const KernelPath&) = delete;
    KernelPath& operator=(const KernelPath&) = delete;

private:
    int m_saved;
};

// Renders `src` into `dst` with a new `Effect` on the chosen path; returns dst's pixels.
template <class Effect>
std::vector<unsigned char> RenderOnPath(bool vector, TestFrame& dst, TestFrame& src,
                                        unsigned int seed)
{
    KernelPath path(vector);
    Effect effect;
    EXPECT_EQ(effect.OnRender(dst.get(), src.get(), seed, 0, 0, 0), 0);
    return dst.Pixels();
}
