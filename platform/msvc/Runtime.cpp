// The C++ runtime pieces the MSVC-ABI build needs and no Windows DLL provides: the throwing
// allocation operators, std::exception's members, the hooks clang's code calls, and the load
// configuration that carries the image's table of safe exception handlers.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include <windows.h>

// msvcrt's own operator new returns null when memory runs out; ours throws, as C++ requires.
void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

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

exception::~exception() noexcept { Release(); }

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

void terminate() noexcept { abort(); }

}  // namespace std

// A noexcept function that an exception tries to leave ends here.
extern "C" void __std_terminate() { std::abort(); }

// Code that touches floating point refers to this, to make the linker bring in the CRT's
// floating-point support; msvcrt.dll has its own.
extern "C" int _fltused = 0;

// The vtable every type descriptor (the name record behind typeid and catch matching) points
// at. Neither msvcrt.dll nor the UCRT exports it. Its one slot, the deleting destructor, is
// never called on descriptors, which live in the image's read-only data.
namespace {
void TypeInfoDestructorNeverCalled() { std::abort(); }
}  // namespace
extern "C" void* const kTypeInfoVtable[1] __asm__("??_7type_info@@6B@") = {
    reinterpret_cast<void*>(&TypeInfoDestructorNeverCalled)};

// Filled in by lld-link: the image's registered exception handlers. A 32-bit image without
// this table in its load configuration is marked as having no safe handlers, and Windows
// would then refuse to run any of its handlers, the C++ ones included.
extern "C" void* __safe_se_handler_table[];
extern "C" BYTE __safe_se_handler_count;

extern "C" const IMAGE_LOAD_CONFIG_DIRECTORY32 _load_config_used = {
    sizeof(IMAGE_LOAD_CONFIG_DIRECTORY32),
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    reinterpret_cast<DWORD>(__safe_se_handler_table),
    reinterpret_cast<DWORD>(&__safe_se_handler_count),
};
