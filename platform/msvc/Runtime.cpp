// The C++ runtime pieces the MSVC-ABI build needs and no Windows DLL provides: the throwing
// allocation operators, std::exception's members, the hooks clang's code calls, and the load
// configuration that carries a 32-bit image's table of safe exception handlers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include <malloc.h>
#include <windows.h>

// msvcrt's own operator new returns null when memory runs out; ours throws, as C++ requires.
void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    if (void* block = _aligned_malloc(size != 0 ? size : 1, static_cast<std::size_t>(alignment)))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return operator new(size, alignment);
}
void operator delete(void* block, std::align_val_t) noexcept
{
    _aligned_free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept
{
    _aligned_free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    _aligned_free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    _aligned_free(block);
}

const std::nothrow_t std::nothrow{};

namespace std {

exception::exception(const char* what) noexcept : m_what(nullptr), m_ownsWhat(false)
{
    Own(what);
}

exception::exception(const exception& other) noexcept : m_what(nullptr), m_ownsWhat(false)
{
    CopyFrom(other);
}

exception& exception::operator=(const exception& other) noexcept
{
    if (this != &other) {
        Release();
        CopyFrom(other);
    }
    return *this;
}

exception::~exception() noexcept
{
    Release();
}

// A copy of `what` this object frees; without memory, no message ("Unknown exception").
void exception::Own(const char* what) noexcept
{
    if (what == nullptr)
        return;
    const size_t bytes = strlen(what) + 1;
    if (char* copy = static_cast<char*>(malloc(bytes))) {
        memcpy(copy, what, bytes);
        m_what = copy;
        m_ownsWhat = true;
    }
}

void exception::CopyFrom(const exception& other) noexcept
{
    if (other.m_ownsWhat)
        Own(other.m_what);
    else
        m_what = other.m_what;
}

void exception::Release() noexcept
{
    if (m_ownsWhat)
        free(const_cast<char*>(m_what));
    m_what = nullptr;
    m_ownsWhat = false;
}

void terminate() noexcept
{
    abort();
}

}  // namespace std

// A noexcept function that an exception tries to leave ends here.
extern "C" void __std_terminate()
{
    std::abort();
}

// Code that touches floating point refers to this, to make the linker bring in the CRT's
// floating-point support; msvcrt.dll has its own.
extern "C" int _fltused = 0;

#if defined(_M_IX86)
// 64-bit division on 32-bit x86: clang calls these four, under Microsoft's names and calling
// convention (__stdcall, the quotient or remainder in edx:eax). Microsoft's compiler links
// them statically from its own runtime; Wine's msvcrt.dll has them only as stubs. x64 divides
// in one instruction.
namespace {

// Shift and subtract, in operations the compiler does inline; a / on two 64-bit values here
// would call back into these functions.
std::uint64_t DivideUnsigned(std::uint64_t dividend, std::uint64_t divisor,
                             std::uint64_t& remainder)
{
    if (divisor == 0) {
        // As the division instruction does: the integer divide-by-zero exception.
        volatile std::uint32_t zero = 0;
        remainder = 0;
        return 1u / zero;
    }
    if ((dividend >> 32) == 0 && (divisor >> 32) == 0) {
        const std::uint32_t n = static_cast<std::uint32_t>(dividend);
        const std::uint32_t d = static_cast<std::uint32_t>(divisor);
        remainder = n % d;
        return n / d;
    }
    std::uint64_t quotient = 0;
    std::uint64_t rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = (rest << 1) | ((dividend >> bit) & 1);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= std::uint64_t{1} << bit;
        }
    }
    remainder = rest;
    return quotient;
}

std::uint64_t Magnitude(std::int64_t value)
{
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// The quotient truncates towards zero; the remainder takes the dividend's sign.
std::int64_t Signed(std::uint64_t magnitude, bool negative)
{
    return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

}  // namespace

extern "C" std::uint64_t __stdcall UnsignedDivide64(std::uint64_t a,
                                                    std::uint64_t b) __asm__("__aulldiv");
extern "C" std::uint64_t __stdcall UnsignedRemainder64(std::uint64_t a,
                                                       std::uint64_t b) __asm__("__aullrem");
extern "C" std::int64_t __stdcall SignedDivide64(std::int64_t a,
                                                 std::int64_t b) __asm__("__alldiv");
extern "C" std::int64_t __stdcall SignedRemainder64(std::int64_t a,
                                                    std::int64_t b) __asm__("__allrem");

std::uint64_t __stdcall UnsignedDivide64(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t remainder;
    return DivideUnsigned(a, b, remainder);
}

std::uint64_t __stdcall UnsignedRemainder64(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t remainder;
    DivideUnsigned(a, b, remainder);
    return remainder;
}

std::int64_t __stdcall SignedDivide64(std::int64_t a, std::int64_t b)
{
    std::uint64_t remainder;
    return Signed(DivideUnsigned(Magnitude(a), Magnitude(b), remainder), (a < 0) != (b < 0));
}

std::int64_t __stdcall SignedRemainder64(std::int64_t a, std::int64_t b)
{
    std::uint64_t remainder;
    DivideUnsigned(Magnitude(a), Magnitude(b), remainder);
    return Signed(remainder, a < 0);
}
#endif  // _M_IX86

// The vtable every type descriptor (the name record behind typeid and catch matching) points
// at. Neither msvcrt.dll nor the UCRT exports it. Its one slot, the deleting destructor, is
// never called on descriptors, which live in the image's read-only data.
namespace {
void TypeInfoDestructorNeverCalled()
{
    std::abort();
}
}  // namespace
extern "C" void* const kTypeInfoVtable[1] __asm__("??_7type_info@@6B@") = {
    reinterpret_cast<void*>(&TypeInfoDestructorNeverCalled)};

#if defined(_M_IX86)
// Filled in by lld-link: the image's registered exception handlers. A 32-bit image without
// this table in its load configuration is marked as having no safe handlers, and Windows
// would then refuse to run any of its handlers, the C++ ones included.
extern "C" void* __safe_se_handler_table[];
extern "C" BYTE __safe_se_handler_count;

extern "C" const IMAGE_LOAD_CONFIG_DIRECTORY32 _load_config_used = {
    sizeof(IMAGE_LOAD_CONFIG_DIRECTORY32),
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    reinterpret_cast<DWORD>(__safe_se_handler_table),
    reinterpret_cast<DWORD>(&__safe_se_handler_count),
};
#else
// x64 needs no handler table: the unwinder finds each function's handler in .pdata. The load
// configuration carries nothing past its size; it stays so that both targets' images are
// alike.
namespace {
constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 SizeOnlyLoadConfig()
{
    IMAGE_LOAD_CONFIG_DIRECTORY64 config{};
    config.Size = sizeof config;
    return config;
}
}  // namespace
extern "C" const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = SizeOnlyLoadConfig();
#endif
