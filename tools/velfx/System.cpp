// The operating system below velfx: the only file that knows which one it is.
#include "System.h"

#include "Errors.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#  include <fcntl.h>
#  include <io.h>
#else
#  include <dlfcn.h>
#  include <limits.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace velfx {

// Gives velfx one set of calls over Windows and POSIX for error text, loading a module, locating
// the executable and preparing streams; the preprocessor picks one of two parallel halves. On
// Windows, paths arrive as UTF-8 and pass through Wide before a system call, and Narrow turns the
// answer back. SharedLibrary's constructor throws Failure when loading fails, so Find and the
// destructor work on a handle that was opened. LastErrorText reads errno, so call it before
// another library call can overwrite it.
std::string LastErrorText()
{
    return std::strerror(errno);
}

#if defined(_WIN32)

namespace {

std::wstring Wide(const std::string& text)
{
    // A length of -1 makes the count include the terminating null: "ab" gives 3 units.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    // A failed conversion reports 0 units; one unit is kept even then, so that the resize below
    // yields an empty string instead of underflowing.
    std::wstring wide(units > 0 ? units : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], units);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string Narrow(const std::wstring& text)
{
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(bytes > 0 ? bytes : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &narrow[0], bytes, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

std::string SystemMessage(DWORD code)
{
    // Zero-filled, so if no message is found the text is empty and the error number still gets
    // reported.
    char buffer[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   buffer, sizeof buffer, nullptr);
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text + " (error " + std::to_string(code) + ")";
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& path)
    : m_handle(reinterpret_cast<void*>(LoadLibraryW(Wide(path).c_str())))
{
    if (m_handle == nullptr)
        throw Failure("cannot load " + path + ": " + SystemMessage(GetLastError()));
}

SharedLibrary::~SharedLibrary() { FreeLibrary(static_cast<HMODULE>(m_handle)); }

void* SharedLibrary::Find(const char* name) const
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

std::string ExecutableDirectory()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        // A path that does not fit returns the buffer's full size, so 260 of 260 means truncated
        // and the next try has 520. A failure returns 0, which leaves the path empty and gives "."
        // below.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::wstring::size_type slash = path.find_last_of(L"\\/");
    return Narrow(slash == std::wstring::npos ? L"." : path.substr(0, slash));
}

bool FileExists(const std::string& path)
{
    // A folder counts as existing too.
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// In text mode the C runtime would turn each \n byte written into \r\n and so corrupt binary
// output.
void SetBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

#else

SharedLibrary::SharedLibrary(const std::string& path)
    // A bare name would make the loader search its library path; velfx loads only the file
    // it was given.
    : m_handle(dlopen((path.find('/') == std::string::npos ? "./" + path : path).c_str(),
                      RTLD_NOW | RTLD_LOCAL))
{
    if (m_handle == nullptr) {
        // Reading the message clears it, so it is fetched once and kept; it may be null, which
        // must not reach std::string.
        const char* reason = dlerror();
        throw Failure("cannot load " + path + ": " + (reason ? reason : "unknown reason"));
    }
}

SharedLibrary::~SharedLibrary() { dlclose(m_handle); }

void* SharedLibrary::Find(const char* name) const { return dlsym(m_handle, name); }

std::string ExecutableDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    // readlink adds no terminating null, so the length has to bound the string.
    const std::string self(path, static_cast<std::size_t>(length));
    const std::string::size_type slash = self.rfind('/');
    // For "/velfx" the part before the slash is empty, hence the explicit "/"; "/usr/bin/velfx"
    // gives "/usr/bin".
    return slash == 0 ? "/" : self.substr(0, slash);
}

bool FileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void SetBinaryMode(std::FILE*) {}

#endif

}  // namespace velfx
