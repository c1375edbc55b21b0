// Renders with the module's code linked in, so a test can choose the kernel path and level,
// or call a row of the kernel table itself.
#pragma once

#include "Frames.h"
#include "velEffect/Module.h"
#include "velEffect/cpu/KernelTable.h"
#include "velEffect/cpu/VectorLevel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// One way to render: the scalar kernels, or the vector kernels at one level (-1: the level
// the module would choose). A bool converts: true is the vector path as chosen.
struct KernelPathCase {
    KernelPathCase(bool vectorPath, int vectorLevel = -1) : vector(vectorPath), level(vectorLevel) {}

    bool vector;
    int level;

    // The row of the kernel table this path renders with.
    const KernelSet& Kernels() const
    {
        if (!vector)
            return ScalarKernels();
        return VectorKernels(level < 0 ? ActiveVectorLevel() : static_cast<VectorLevel>(level));
    }

    std::string Name() const { return !vector || level >= 0 ? Kernels().name : "vector"; }
};

// The vector rows of the kernel table this machine runs, lowest first, as far as
// VEL_VECTOR_LEVEL allows.
inline std::vector<KernelPathCase> VectorPaths()
{
    const int saved = g_vectorLevelLimit;
    g_vectorLevelLimit = -1;
    const int top = ActiveVectorLevel();
    g_vectorLevelLimit = saved;
    std::vector<KernelPathCase> paths;
    for (int level = 0; level <= top; ++level)
        paths.emplace_back(true, level);
    return paths;
}

// Every row of the kernel table this machine runs: the vector levels, then the scalar set.
inline std::vector<KernelPathCase> KernelPaths()
{
    std::vector<KernelPathCase> paths = VectorPaths();
    paths.emplace_back(false);
    return paths;
}

// Sets g_useVector and the level for the scope; restores both afterwards.
class KernelPath {
public:
    explicit KernelPath(const KernelPathCase& path)
        : m_savedVector(g_useVector), m_savedLimit(g_vectorLevelLimit)
    {
        g_useVector = path.vector ? 1 : 0;
        if (path.vector && path.level >= 0)
            g_vectorLevelLimit = path.level;
    }
    ~KernelPath()
    {
        g_useVector = m_savedVector;
        g_vectorLevelLimit = m_savedLimit;
    }
    KernelPath(const KernelPath&) = delete;
    KernelPath& operator=(const KernelPath&) = delete;

private:
    int m_savedVector;
    int m_savedLimit;
};

// Renders `src` into `dst` with a new `Effect` on the chosen path; returns dst's pixels.
template <class Effect>
std::vector<unsigned char> RenderOnPath(const KernelPathCase& path, TestFrame& dst, TestFrame& src,
                                        unsigned int seed)
{
    KernelPath scope(path);
    Effect effect;
    EXPECT_EQ(effect.OnRender(dst.get(), src.get(), seed, 0, 0, 0), 0);
    return dst.Pixels();
}
