// BSTR allocation, laid out as Windows lays it out.
#include "platform/Win32Compat.h"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps the byte count plus the 4-byte prefix and 2-byte terminator below 2^31, so the sizes
// computed from it cannot wrap.
constexpr UINT kMaxUnits = 0x7FFFFFF0u / sizeof(OLECHAR);

// The prefix is also the start of the malloc block, hence the address to free; `text` must not be
// null.
std::uint32_t* Prefix(BSTR text)
{
    return reinterpret_cast<std::uint32_t*>(text) - 1;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    if (length > kMaxUnits)
        return nullptr;
    // Leaves out the terminator: three units store 6, in a 12-byte block.
    const std::uint32_t bytes = length * sizeof(OLECHAR);
    void* block = std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR));
    if (block == nullptr)
        return nullptr;
    auto* prefix = static_cast<std::uint32_t*>(block);
    *prefix = bytes;
    BSTR units = reinterpret_cast<BSTR>(prefix + 1);
    if (text != nullptr)
        std::memcpy(units, text, bytes);
    else
        std::memset(units, 0, bytes);
    units[length] = 0;
    return units;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (text == nullptr)
        return nullptr;
    UINT length = 0;
    while (text[length] != 0)
        ++length;
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text)
{
    if (text != nullptr)
        std::free(Prefix(text));
}

UINT SysStringByteLen(BSTR text)
{
    return text == nullptr ? 0 : *Prefix(text);
}

UINT SysStringLen(BSTR text)
{
    // Counts units from the prefix, so NULs inside the text are included, whereas SysAllocString
    // stops at the first.
    return SysStringByteLen(text) / sizeof(OLECHAR);
}
