// What only the Windows build can show: the module's image as the Windows loader sees it,
// its string table read back through the real LoadStringW, and exceptions that cross from
// the module into its host.
#include "LoadedModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

HMODULE ModuleHandle(const LoadedModule& module) { return static_cast<HMODULE>(module.Handle()); }

// The headers of a PE image mapped by the loader; addresses in it are offsets from its base.
class MappedImage {
public:
    explicit MappedImage(HMODULE module) : m_base(reinterpret_cast<const BYTE*>(module))
    {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(m_base);
        m_nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(m_base + dos->e_lfanew);
    }

    const IMAGE_NT_HEADERS& Headers() const { return *m_nt; }

    template <class T>
    const T* At(DWORD offset) const { return reinterpret_cast<const T*>(m_base + offset); }

    const IMAGE_DATA_DIRECTORY& Directory(int entry) const
    {
        return m_nt->OptionalHeader.DataDirectory[entry];
    }

    std::vector<std::string> ExportNames() const
    {
        std::vector<std::string> names;
        const IMAGE_DATA_DIRECTORY& directory = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
        if (directory.Size == 0)
            return names;
        const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
        const DWORD* nameOffsets = At<DWORD>(exports->AddressOfNames);
        for (DWORD i = 0; i < exports->NumberOfNames; ++i)
            names.emplace_back(At<char>(nameOffsets[i]));
        return names;
    }

    std::vector<std::string> ImportedDlls() const
    {
        std::vector<std::string> dlls;
        for (const IMAGE_IMPORT_DESCRIPTOR* entry = Imports(); entry && entry->Name != 0; ++entry)
            dlls.emplace_back(At<char>(entry->Name));
        return dlls;
    }

    // The import address table slot through which the image calls `function` of `dll`, or
    // null when it imports no such function by name.
    void** ImportSlot(const char* dll, const char* function) const
    {
        for (const IMAGE_IMPORT_DESCRIPTOR* entry = Imports(); entry && entry->Name != 0; ++entry) {
            if (lstrcmpiA(At<char>(entry->Name), dll) != 0)
                continue;
            const auto* names = At<IMAGE_THUNK_DATA>(entry->OriginalFirstThunk);
            auto* slots = const_cast<IMAGE_THUNK_DATA*>(At<IMAGE_THUNK_DATA>(entry->FirstThunk));
            for (; names->u1.AddressOfData != 0; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                    continue;
                const auto* byName = At<IMAGE_IMPORT_BY_NAME>(names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                    return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
        return nullptr;
    }

private:
    const IMAGE_IMPORT_DESCRIPTOR* Imports() const
    {
        const IMAGE_DATA_DIRECTORY& directory = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
        return directory.Size == 0 ? nullptr
                                   : At<IMAGE_IMPORT_DESCRIPTOR>(directory.VirtualAddress);
    }

    const BYTE* m_base;
    const IMAGE_NT_HEADERS* m_nt;
};

class WindowsModuleTest : public ::testing::Test {
protected:
    LoadedModule module;
};

#if defined(_WIN64)
TEST_F(WindowsModuleTest, IsA64BitDllExportingTheFiveFunctionsByName)
{
    const MappedImage image(ModuleHandle(module));
    EXPECT_EQ(image.Headers().FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(image.Headers().OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
#else
TEST_F(WindowsModuleTest, IsA32BitDllExportingTheFiveFunctionsByName)
{
    const MappedImage image(ModuleHandle(module));
    EXPECT_EQ(image.Headers().FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(image.Headers().OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
#endif
    EXPECT_NE(image.Headers().FileHeader.Characteristics & IMAGE_FILE_DLL, 0);

    // Sorted by the linker, as the loader's binary search needs; nothing else is exported.
    const std::vector<std::string> expected = {"CloseEffect", "CreateEffect", "GetEffectCount",
                                               "GetEffectDescription", "GetEffectName"};
    EXPECT_EQ(image.ExportNames(), expected);
    const auto* exports = image.At<IMAGE_EXPORT_DIRECTORY>(
        image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
    EXPECT_EQ(exports->NumberOfFunctions, expected.size()) << "exports without a name";
}

TEST_F(WindowsModuleTest, ItAndSImageNeedOnlyWindowsAndTheFilesShippedBesideThem)
{
    // The build's list of what goes beside the module, separated by '|'.
    std::set<std::string> shipped;
    std::istringstream list(VEL_SHIPPED_DLLS);
    for (std::string dll; std::getline(list, dll, '|');)
        shipped.insert(dll);
    WCHAR systemDirectory[MAX_PATH];
    const UINT length = GetSystemDirectoryW(systemDirectory, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<UINT>(MAX_PATH));

    const HMODULE simage = GetModuleHandleW(L"SImage.dll");
    ASSERT_NE(simage, nullptr) << "the module does not run on SImage.dll";
    for (const HMODULE binary : {ModuleHandle(module), simage}) {
        const std::vector<std::string> dlls = MappedImage(binary).ImportedDlls();
        EXPECT_FALSE(dlls.empty());
        for (const std::string& dll : dlls) {
            if (shipped.count(dll) != 0)
                continue;
            const std::wstring path =
                std::wstring(systemDirectory) + L"\\" + std::wstring(dll.begin(), dll.end());
            EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES)
                << dll << " is neither shipped nor part of Windows";
        }
    }
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR languages)
{
    reinterpret_cast<std::vector<WORD>*>(languages)->push_back(language);
    return TRUE;
}

TEST_F(WindowsModuleTest, StringTableHoldsTheSixTextsInUsEnglishOnly)
{
    const HMODULE handle = ModuleHandle(module);
    const struct {
        UINT id;
        const wchar_t* text;
    } texts[] = {
        {500, L"Film Gain"}, {501, L"Produce Film Grain in Movie"},
        {502, L"Solarize"},  {503, L"Normalize the colors to 128"},
        {504, L"Splash"},    {505, L"Splash the colors to 128"},
    };
    for (const auto& row : texts) {
        WCHAR buffer[256] = {};
        const int length = LoadStringW(handle, row.id, buffer, 256);
        EXPECT_EQ(length, static_cast<int>(std::wcslen(row.text))) << row.id;
        EXPECT_EQ(std::wstring(buffer), row.text) << row.id;
    }
    // Beside the texts in their block, and in a block that does not exist.
    for (UINT missing : {499u, 506u, 511u, 600u}) {
        WCHAR buffer[8] = L"?";
        EXPECT_EQ(LoadStringW(handle, missing, buffer, 8), 0) << missing;
    }

    // Strings live in blocks of sixteen; ids 496..511 are block 32.
    std::vector<WORD> languages;
    EnumResourceLanguagesW(handle, MAKEINTRESOURCEW(6) /* RT_STRING */,
                           MAKEINTRESOURCEW(500 / 16 + 1), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, std::vector<WORD>{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)});
    EXPECT_EQ(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 1033);
}

// Points the module's calls to one imported function at a replacement for the scope, the way
// the Linux tests interpose on the dynamic linker: the module's own code stays as built.
class ImportOverride {
public:
    ImportOverride(const LoadedModule& module, const char* dll, const char* function,
                   void* replacement)
        : m_slot(MappedImage(ModuleHandle(module)).ImportSlot(dll, function))
    {
        if (m_slot == nullptr)
            throw std::runtime_error(std::string("the module imports no ") + function);
        m_original = Exchange(replacement);
    }
    ~ImportOverride() { Exchange(m_original); }
    ImportOverride(const ImportOverride&) = delete;
    ImportOverride& operator=(const ImportOverride&) = delete;

private:
    void* Exchange(void* value)
    {
        DWORD protection;
        if (!VirtualProtect(m_slot, sizeof *m_slot, PAGE_READWRITE, &protection))
            throw std::runtime_error("VirtualProtect failed on the import table");
        void* previous = *m_slot;
        *m_slot = value;
        VirtualProtect(m_slot, sizeof *m_slot, protection, &protection);
        return previous;
    }

    void** m_slot;
    void* m_original = nullptr;
};

void* __cdecl FailingMalloc(std::size_t) { return nullptr; }
BSTR WINAPI FailingSysAllocString(const OLECHAR*) { return nullptr; }

TEST_F(WindowsModuleTest, BadAllocInsideTheModuleReachesTheHost)
{
    {
        // The module's operator new finds no memory; what it throws must be catchable here
        // as std::bad_alloc, not end the process in std::terminate.
        ImportOverride outOfMemory(module, "msvcrt.dll", "malloc",
                                   reinterpret_cast<void*>(&FailingMalloc));
        EXPECT_THROW(module.CreateEffect(1), std::bad_alloc);
    }
    // Nothing was left half made: the module creates and renders as before.
    EffectHandle solarize(module, 1);
    ASSERT_TRUE(solarize);
    CSImage src(3, 2), dst(3, 2);
    src.GetBits()[0] = 200;
    EXPECT_EQ(solarize->OnRender(&dst, &src, 0, 0, 0, 0), 0);
    EXPECT_EQ(dst.GetBits()[0], 55);
}

TEST_F(WindowsModuleTest, TextsThatCannotBeAllocatedAreNotHandedOut)
{
    ImportOverride noStrings(module, "oleaut32.dll", "SysAllocString",
                             reinterpret_cast<void*>(&FailingSysAllocString));
    for (unsigned int index = 0; index < 3; ++index)
        EXPECT_TRUE(module.TextsRefused(index)) << index;
}

}  // namespace
