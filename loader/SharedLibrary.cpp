// Shared objects checked before they are loaded, on Linux.
#include "SharedLibrary.h"

#include "LoadError.h"
#include "common/ErrorText.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velLoader {

namespace {

// The ELF header of whatever image this code is linked into: a module loaded here must be
// built for the same machine and class.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

// Whether [offset, offset + size) lies within a file of `fileSize` bytes, without overflow.
bool InsideFile(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize)
{
    return offset <= fileSize && size <= fileSize - offset;
}

// Reads `count` entries of `T` at `offset`; false when the file ends first.
template <class T>
bool ReadTable(int fd, std::uint64_t offset, std::size_t count, std::vector<T>& out)
{
    out.resize(count);
    const std::size_t bytes = count * sizeof(T);
    return bytes == 0 ||
           pread(fd, out.data(), bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
}

// Why `path` is not a complete ELF shared object for this machine, or empty when it is. The
// loader maps every loadable segment; one that reaches past the end of the file faults when
// touched, so each segment and each section with file contents must lie inside the file.
std::string SharedObjectFault(const std::string& path)
{
    // Without blocking: a FIFO opened to be read waits for a writer that may never come. What
    // the file is is known from fstat once it is open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return velProcess::LastErrorText();
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info;
    if (fstat(fd, &info) != 0)
        return velProcess::LastErrorText();
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    const std::uint64_t fileSize = static_cast<std::uint64_t>(info.st_size);

    ElfW(Ehdr) header;
    if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    const ElfW(Ehdr)& self = __ehdr_start;
    if (header.e_ident[EI_CLASS] != self.e_ident[EI_CLASS] ||
        header.e_ident[EI_DATA] != self.e_ident[EI_DATA] || header.e_machine != self.e_machine)
        return "built for another machine";
    if (header.e_type != ET_DYN)
        return "not a shared object";
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 ||
        !InsideFile(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)), fileSize))
        return "truncated or damaged (program headers)";
    std::vector<ElfW(Phdr)> segments;
    if (!ReadTable(fd, header.e_phoff, header.e_phnum, segments))
        return "truncated or damaged (program headers)";
    for (const ElfW(Phdr)& segment : segments)
        if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) &&
            !InsideFile(segment.p_offset, segment.p_filesz, fileSize))
            return "truncated (a segment ends past the end of the file)";

    if (header.e_shnum != 0) {
        if (header.e_shentsize != sizeof(ElfW(Shdr)) ||
            !InsideFile(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(ElfW(Shdr)),
                        fileSize))
            return "truncated (section headers)";
        std::vector<ElfW(Shdr)> sections;
        if (!ReadTable(fd, header.e_shoff, header.e_shnum, sections))
            return "truncated (section headers)";
        for (const ElfW(Shdr)& section : sections)
            if (section.sh_type != SHT_NOBITS &&
                !InsideFile(section.sh_offset, section.sh_size, fileSize))
                return "truncated (a section ends past the end of the file)";
    }
    return std::string();
}

void CheckSharedObject(const std::string& path)
{
    const std::string fault = SharedObjectFault(path);
    if (!fault.empty())
        throw LoadError("cannot load " + path + ": " + fault);
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& path)
    // A bare name would make the loader search its library path; only the file given is
    // loaded.
    : m_handle((CheckSharedObject(path),
                dlopen((path.find('/') == std::string::npos ? "./" + path : path).c_str(),
                       RTLD_NOW | RTLD_LOCAL)))
{
    if (m_handle == nullptr) {
        const char* reason = dlerror();
        throw LoadError("cannot load " + path + ": " + (reason ? reason : "unknown reason"));
    }
}

SharedLibrary::~SharedLibrary()
{
    dlclose(m_handle);
}

void* SharedLibrary::Find(const char* name) const
{
    return dlsym(m_handle, name);
}

}  // namespace velLoader
