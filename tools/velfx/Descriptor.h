// An output descriptor, closed on destruction unless it is a standard stream.
#pragma once

#include "Files.h"

namespace velfx {

class Descriptor {
public:
    explicit Descriptor(int fd, bool owned) : m_fd(fd), m_owned(owned) {}
    ~Descriptor()
    {
        if (m_owned)
            CloseDescriptor(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
    bool m_owned;
};

}  // namespace velfx
