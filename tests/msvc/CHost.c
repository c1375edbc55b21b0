/* A host in plain C that reaches velEffect.eft the way a host built with Microsoft's compiler
 * does: the five exports by name, texts freed with oleaut32's SysFreeString, and the effect
 * objects through their vtables with __thiscall calls. Frames are made by SImage.dll's own
 * constructors, found by their MSVC names. Prints one line per check; exits 1 on a failure.
 *
 * c_host [PLUGIN_DIR [--without-simage]]
 * PLUGIN_DIR (default "plugins") is relative to this program's folder. With --without-simage
 * the program sits where no SImage.dll is, and loading the module must fail cleanly. */
#include <windows.h>
#include <oleauto.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

typedef int(__cdecl* GetEffectCountFn)(void);
typedef int(__cdecl* GetEffectTextFn)(unsigned int index, BSTR* text);
typedef void*(__cdecl* CreateEffectFn)(int index);
typedef void(__cdecl* CloseEffectFn)(void* effect);

/* The effect's virtual slots 0 and 1: the scalar deleting destructor and OnRender. */
typedef void*(__thiscall* DeletingDestructorFn)(void* self, unsigned int flags);
typedef long(__thiscall* OnRenderFn)(void* self, void* dst, void* src, unsigned int seed,
                                     int extra1, int extra2, int extra3);

typedef void*(__thiscall* ImageWrapFn)(void* self, unsigned char* bits, long width, long height,
                                       long pitch);
typedef void(__thiscall* ImageDestroyFn)(void* self);

/* CSImage(unsigned char*, long, long, long) and ~CSImage() as SImage.dll exports them. x64
 * names mark every pointer, `this` among them, as 64-bit (E) and the member as __cdecl (A),
 * where 32-bit x86 names have __thiscall (E). */
#if defined(_WIN64)
static const char kImageWrapName[] = "??0CSImage@@QEAA@PEAEJJJ@Z";
static const char kImageDestroyName[] = "??1CSImage@@QEAA@XZ";
#else
static const char kImageWrapName[] = "??0CSImage@@QAE@PAEJJJ@Z";
static const char kImageDestroyName[] = "??1CSImage@@QAE@XZ";
#endif

/* What the compiler's C++ throw hands to the system with exception code 0xE06D7363. Its
 * records refer to one another by 32-bit values: plain addresses on 32-bit x86, offsets from
 * the throwing image's base on x64, which passes that base as a fourth parameter. */
typedef unsigned int Reference;
typedef struct {
    const void* vtable;
    void* spare;
    char name[1];
} TypeDescriptor;
typedef struct {
    unsigned int properties;
    Reference type; /* TypeDescriptor */
    int memberDisplacement, vbtableDisplacement, vdisplacement;
    int size;
    Reference copy;
} CatchableType;
typedef struct {
    int count;
    Reference types[1]; /* CatchableType */
} CatchableTypeArray;
typedef struct {
    unsigned int attributes;
    Reference unwind;
    Reference forwardCompat;
    Reference catchables; /* CatchableTypeArray */
} ThrowInfo;

static const DWORD kCxxExceptionCode = 0xE06D7363;
static const ULONG_PTR kCxxExceptionMagic = 0x19930520;
static const HRESULT kInvalidArgument = (HRESULT)0x80070057;

static int g_failures;

static void Check(int ok, const char* what)
{
    printf("%s: %s\n", ok ? "ok" : "FAIL", what);
    if (!ok)
        ++g_failures;
}

static void* VtableSlot(void* object, int slot) { return (*(void***)object)[slot]; }

/* <this program's folder>\<relative> */
static void BesideProgram(const wchar_t* relative, wchar_t* path, DWORD size)
{
    DWORD length = GetModuleFileNameW(NULL, path, size);
    while (length > 0 && path[length - 1] != L'\\')
        --length;
    path[length] = 0;
    wcsncat(path, relative, size - length - 1);
}

/* ---- Frames, by SImage.dll's constructors ---- */

static ImageWrapFn g_imageWrap;
static ImageDestroyFn g_imageDestroy;

/* Room for one CSImage: the host's header would give its size; 64 bytes is ample. */
typedef struct {
    double storage[8];
} ImageStorage;

static void* WrapFrame(ImageStorage* image, unsigned char* bits, long width, long height,
                       long pitch)
{
    return g_imageWrap(image, bits, width, height, pitch);
}

/* ---- Watching the module's calls to free ---- */

static void** g_freeSlot;
static void(__cdecl* g_realFree)(void*);
static void* g_freed[8];
static int g_freedCount;

static void __cdecl RecordingFree(void* block)
{
    if (g_freedCount < 8)
        g_freed[g_freedCount++] = block;
    g_realFree(block);
}

/* The module's import address table slot for `function` of msvcrt.dll. */
static void** ImportSlot(HMODULE module, const char* function)
{
    const BYTE* base = (const BYTE*)module;
    const IMAGE_NT_HEADERS* nt =
        (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY* directory =
        &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const IMAGE_IMPORT_DESCRIPTOR* entry;
    for (entry = (const IMAGE_IMPORT_DESCRIPTOR*)(base + directory->VirtualAddress);
         entry->Name != 0; ++entry) {
        const IMAGE_THUNK_DATA* names;
        IMAGE_THUNK_DATA* slots;
        if (_stricmp((const char*)(base + entry->Name), "msvcrt.dll") != 0)
            continue;
        names = (const IMAGE_THUNK_DATA*)(base + entry->OriginalFirstThunk);
        slots = (IMAGE_THUNK_DATA*)(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            const IMAGE_IMPORT_BY_NAME* byName;
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            byName = (const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
            if (strcmp((const char*)byName->Name, function) == 0)
                return (void**)&slots->u1.Function;
        }
    }
    return NULL;
}

static void* ExchangeSlot(void** slot, void* value)
{
    DWORD protection;
    void* previous;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    previous = *slot;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    return previous;
}

/* ---- The exception filter ---- */

static DWORD g_exceptionCode;
static char g_firstCatchable[64];
static int g_catchableAsException;

/* The name of the type the thrown object's catchable type `index` is. */
static const char* CatchableName(ULONG_PTR base, const CatchableTypeArray* types, int index)
{
    const CatchableType* type = (const CatchableType*)(base + types->types[index]);
    return ((const TypeDescriptor*)(base + type->type))->name;
}

static int InspectException(const EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    g_exceptionCode = record->ExceptionCode;
    if (record->ExceptionCode == kCxxExceptionCode && record->NumberParameters >= 3 &&
        record->ExceptionInformation[0] == kCxxExceptionMagic) {
        const ULONG_PTR base = record->NumberParameters >= 4 ? record->ExceptionInformation[3] : 0;
        const ThrowInfo* thrown = (const ThrowInfo*)record->ExceptionInformation[2];
        const CatchableTypeArray* types = (const CatchableTypeArray*)(base + thrown->catchables);
        int i;
        if (types->count > 0)
            strncpy(g_firstCatchable, CatchableName(base, types, 0), sizeof g_firstCatchable - 1);
        for (i = 0; i < types->count; ++i)
            if (strcmp(CatchableName(base, types, i), ".?AVexception@std@@") == 0)
                g_catchableAsException = 1;
    }
    return EXCEPTION_EXECUTE_HANDLER;
}

static int RenderTooLargeFrame(OnRenderFn onRender, void* effect, void* dst, void* src)
{
    __try {
        onRender(effect, dst, src, 1, 0, 0, 0);
    } __except (InspectException(GetExceptionInformation())) {
        return 1;
    }
    return 0;
}

/* ---- The checks ---- */

static WORD g_languages[4];
static int g_languageCount;

static BOOL CALLBACK CollectLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language,
                                     LONG_PTR unused)
{
    (void)module, (void)type, (void)name, (void)unused;
    if (g_languageCount < 4)
        g_languages[g_languageCount] = language;
    ++g_languageCount;
    return TRUE;
}

static const wchar_t* const kTexts[3][2] = {
    {L"Film Gain", L"Produce Film Grain in Movie"},
    {L"Solarize", L"Normalize the colors to 128"},
    {L"Splash", L"Splash the colors to 128"},
};

static int TextIs(GetEffectTextFn get, unsigned int index, const wchar_t* expected)
{
    BSTR text = NULL;
    int same;
    if (get(index, &text) != 1 || text == NULL)
        return 0;
    same = SysStringLen(text) == wcslen(expected) &&
           memcmp(text, expected, wcslen(expected) * sizeof(wchar_t)) == 0;
    SysFreeString(text);
    return same;
}

static int TextRefused(GetEffectTextFn get, unsigned int index)
{
    BSTR untouched = (BSTR)L"untouched";
    BSTR text = untouched;
    return get(index, &text) == 0 && text == untouched;
}

/* Solarize on a 5 x 2 frame with rows 24 bytes apart: one group of four pixels and a tail of
 * one on the vector path. Colour values of 128 and more fold to 255 minus themselves; alpha
 * and the padding stay. Worked out by hand from that rule. */
static const unsigned char kSolarizeIn[5][4] = {
    {200, 100, 128, 77}, {0, 255, 127, 255}, {129, 1, 254, 0}, {64, 192, 32, 200}, {250, 5, 140, 9},
};
static const unsigned char kSolarizeOut[5][4] = {
    {55, 100, 127, 77}, {0, 0, 127, 255}, {126, 1, 1, 0}, {64, 63, 32, 200}, {5, 5, 115, 9},
};

static void CheckSolarizeThroughSlot1(CreateEffectFn create, CloseEffectFn close)
{
    enum { kWidth = 5, kHeight = 2, kPitch = 24 };
    unsigned char src[kHeight * kPitch], dst[kHeight * kPitch];
    ImageStorage srcImage, dstImage;
    void* effect = create(1);
    int y, x, same = 1;
    long result;
    memset(src, 0x5A, sizeof src);
    memset(dst, 0xEE, sizeof dst);
    for (y = 0; y < kHeight; ++y)
        memcpy(src + y * kPitch, kSolarizeIn, sizeof kSolarizeIn);
    WrapFrame(&srcImage, src, kWidth, kHeight, kPitch);
    WrapFrame(&dstImage, dst, kWidth, kHeight, kPitch);

    result = ((OnRenderFn)VtableSlot(effect, 1))(effect, &dstImage, &srcImage, 0, 0, 0, 0);
    Check(result == 0, "Solarize through vtable slot 1 (__thiscall OnRender) returns 0");
    for (y = 0; y < kHeight; ++y) {
        same &= memcmp(dst + y * kPitch, kSolarizeOut, sizeof kSolarizeOut) == 0;
        for (x = kWidth * 4; x < kPitch; ++x)
            same &= dst[y * kPitch + x] == 0xEE;
    }
    Check(same, "Solarize wrote the expected bytes and left the row padding alone");

    Check(((OnRenderFn)VtableSlot(effect, 1))(effect, NULL, &srcImage, 0, 0, 0, 0) ==
                  kInvalidArgument &&
              ((OnRenderFn)VtableSlot(effect, 1))(effect, &dstImage, NULL, 0, 0, 0, 0) ==
                  kInvalidArgument,
          "a null frame is refused with E_INVALIDARG");
    close(effect);
    g_imageDestroy(&srcImage);
    g_imageDestroy(&dstImage);
}

static void CheckDeletingDestructor(HMODULE module, CreateEffectFn create)
{
    unsigned char srcPixels[4 * 4 * 4] = {0}, dstPixels[4 * 4 * 4] = {0};
    ImageStorage srcImage, dstImage;
    void* effect = create(2);
    void* returned;
    int i, objectFreed = 0;
    /* A render gives Splash a random field of its own, for the destructor to release. */
    WrapFrame(&srcImage, srcPixels, 4, 4, 16);
    WrapFrame(&dstImage, dstPixels, 4, 4, 16);
    ((OnRenderFn)VtableSlot(effect, 1))(effect, &dstImage, &srcImage, 9, 0, 0, 0);

    g_freeSlot = ImportSlot(module, "free");
    Check(g_freeSlot != NULL, "the module frees through msvcrt.dll's free");
    if (g_freeSlot == NULL)
        return;
    g_realFree = (void(__cdecl*)(void*))ExchangeSlot(g_freeSlot, (void*)&RecordingFree);
    returned = ((DeletingDestructorFn)VtableSlot(effect, 0))(effect, 1);
    ExchangeSlot(g_freeSlot, (void*)g_realFree);

    for (i = 0; i < g_freedCount; ++i)
        objectFreed |= g_freed[i] == effect;
    Check(returned == effect, "vtable slot 0 (scalar deleting destructor) returns the object");
    Check(objectFreed, "slot 0 with flag 1 freed the object");
    g_imageDestroy(&srcImage);
    g_imageDestroy(&dstImage);
}

static void CheckBadAllocReachesTheHost(CreateEffectFn create, CloseEffectFn close)
{
    /* 2^29 pixels, past the largest frame a random effect renders: the render must throw
     * before it reads a pixel, so a few bytes stand in for the rows. */
    unsigned char pixels[64] = {0};
    ImageStorage bigImage, smallImage;
    void* effect = create(0);
    OnRenderFn onRender = (OnRenderFn)VtableSlot(effect, 1);
    WrapFrame(&bigImage, pixels, 1L << 15, 1L << 14, 4L << 15);

    Check(RenderTooLargeFrame(onRender, effect, &bigImage, &bigImage),
          "a too-large frame raises an exception caught by __try/__except");
    Check(g_exceptionCode == kCxxExceptionCode, "its SEH code is 0xE06D7363 (a C++ throw)");
    printf("     first catchable type: %s\n", g_firstCatchable);
    Check(strcmp(g_firstCatchable, ".?AVbad_alloc@std@@") == 0,
          "its first catchable type is .?AVbad_alloc@std@@");
    Check(g_catchableAsException, "it is catchable as std::exception too");

    WrapFrame(&smallImage, pixels, 4, 4, 16);
    Check(onRender(effect, &smallImage, &smallImage, 3, 0, 0, 0) == 0,
          "the same object renders a small frame afterwards");
    close(effect);
    g_imageDestroy(&bigImage);
    g_imageDestroy(&smallImage);
}

int main(int argc, char** argv)
{
    wchar_t relative[MAX_PATH], path[MAX_PATH];
    const int withoutSImage = argc > 2 && strcmp(argv[2], "--without-simage") == 0;
    HMODULE module, simage;
    GetEffectCountFn getCount;
    GetEffectTextFn getName, getDescription;
    CreateEffectFn create;
    CloseEffectFn close;
    unsigned int i;

    swprintf(relative, MAX_PATH, L"%hs\\velEffect.eft", argc > 1 ? argv[1] : "plugins");
    BesideProgram(relative, path, MAX_PATH);
    Check(GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES, "the module is in its plug-in folder");
    module = LoadLibraryW(path);
    if (withoutSImage) {
        const DWORD error = GetLastError();
        printf("     LoadLibraryW without SImage.dll: %s, error %lu\n",
               module ? "loaded" : "failed", module ? 0ul : (unsigned long)error);
        Check(module == NULL && error == ERROR_MOD_NOT_FOUND,
              "without SImage.dll beside the program, LoadLibraryW fails with ERROR_MOD_NOT_FOUND");
        return g_failures != 0;
    }
    if (module == NULL) {
        printf("FAIL: LoadLibraryW of the module, error %lu\n", (unsigned long)GetLastError());
        return 1;
    }

    getCount = (GetEffectCountFn)GetProcAddress(module, "GetEffectCount");
    getName = (GetEffectTextFn)GetProcAddress(module, "GetEffectName");
    getDescription = (GetEffectTextFn)GetProcAddress(module, "GetEffectDescription");
    create = (CreateEffectFn)GetProcAddress(module, "CreateEffect");
    close = (CloseEffectFn)GetProcAddress(module, "CloseEffect");
    Check(getCount && getName && getDescription && create && close, "the five exports by name");
    if (!(getCount && getName && getDescription && create && close))
        return 1;

    /* The module's own import of SImage.dll, found beside this program. */
    simage = GetModuleHandleW(L"SImage.dll");
    g_imageWrap = (ImageWrapFn)GetProcAddress(simage, kImageWrapName);
    g_imageDestroy = (ImageDestroyFn)GetProcAddress(simage, kImageDestroyName);
    Check(g_imageWrap && g_imageDestroy, "SImage.dll exports CSImage's constructor and destructor");
    if (!(g_imageWrap && g_imageDestroy))
        return 1;

    Check(getCount() == 3, "GetEffectCount is 3");
    /* The texts come from the module's string table through the handle its DllMain kept. */
    for (i = 0; i < 3; ++i) {
        char what[80];
        snprintf(what, sizeof what, "name and description of effect %u", i);
        Check(TextIs(getName, i, kTexts[i][0]) && TextIs(getDescription, i, kTexts[i][1]), what);
    }
    /* Strings live in blocks of sixteen; ids 496..511 are block 32. */
    EnumResourceLanguagesW(module, MAKEINTRESOURCEW(6) /* RT_STRING */, MAKEINTRESOURCEW(32),
                           CollectLanguage, 0);
    Check(g_languageCount == 1 && g_languages[0] == 1033,
          "the texts are one string table block, in English (United States), 1033");
    Check(TextRefused(getName, 3) && TextRefused(getDescription, 3) &&
              TextRefused(getName, (unsigned int)-1),
          "texts past the catalogue are refused and the output left as it was");
    Check(create(3) == NULL && create(-1) == NULL, "CreateEffect outside 0..2 gives null");
    close(NULL);

    CheckSolarizeThroughSlot1(create, close);
    CheckDeletingDestructor(module, create);
    CheckBadAllocReachesTheHost(create, close);
    Check(getCount() == 3, "GetEffectCount is still 3");

    FreeLibrary(module);
    printf("%s\n", g_failures ? "FAILED" : "all passed");
    return g_failures != 0;
}
