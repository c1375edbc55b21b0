// Renders with the module's code linked in, so a test can choose the kernel path.
#pragma once

#include "velEffect/Module.h"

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
