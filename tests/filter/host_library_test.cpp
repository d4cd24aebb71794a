// Windows: the filter binds the host's libraries by the names and in the
// calling conventions of the platform's own compiler. Each test needs a
// process of its own (as ctest runs them): which libraries are loaded, and
// the filter's first-call binding, are the process's.
#if defined(_WIN32)
#include <windows.h>

#include <cctype>
#include <ostream>
#include <string>

#include "abi/error_codes.h"
#include "tests/support/test_support.h"

namespace quarl::test {
namespace {

// ---------------------------------------------------------------- calls
// The calls are made by hand, the way the platform compiler makes them, and
// the stack pointer is compared across each: a callee that removes its
// arguments (__thiscall, __stdcall) leaves it where it was, a __cdecl
// callee leaves the caller's pushes on the stack.
struct CallOutcome {
    uint32_t Result;      // EAX
    int32_t StackChange;  // ESP after the call less ESP before it
};

// `function` with `self` in ECX and, when `pushed`, one argument on the
// stack.
CallOutcome CallByHand(const void* function, const void* self, const void* argument, bool pushed) {
    uint32_t result, before;
    uint32_t ecx = uint32_t(reinterpret_cast<uintptr_t>(self));
    uint32_t edx = uint32_t(reinterpret_cast<uintptr_t>(argument));
    uint32_t edi = pushed ? 1 : 0;  // then ESP after the call
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "testl %%edi, %%edi\n\t"
        "jz 1f\n\t"
        "pushl %%edx\n"
        "1:\n\t"
        "call *%%ebx\n\t"
        "movl %%esp, %%edi\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=S"(before), "+D"(edi), "+c"(ecx), "+d"(edx)
        : "b"(function)
        : "memory", "cc");
    return {result, int32_t(edi - before)};
}

CallOutcome CallWithOneArgument(const void* function, const void* self, const void* argument) {
    return CallByHand(function, self, argument, true);
}

CallOutcome CallWithoutArguments(const void* function, const void* self) {
    return CallByHand(function, self, nullptr, false);
}

template <typename T>
T* Pointer(uint32_t value) {
    return reinterpret_cast<T*>(uintptr_t(value));
}

extern "C" __attribute__((cdecl, noinline)) uint32_t PlainCdecl(uint32_t value) { return value + 1; }

TEST(HandMadeCalls, SeeWhoRemovesTheArguments) {
    const CallOutcome outcome =
        CallWithOneArgument(reinterpret_cast<const void*>(&PlainCdecl), nullptr, Pointer<void>(41));
    EXPECT_EQ(outcome.Result, 42u);
    EXPECT_EQ(outcome.StackChange, -4) << "a __cdecl callee leaves its argument to the caller";
}

// ---------------------------------------------------------------- libraries

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The host's libraries of one spelling: beside the tests, or in hosts/<name>.
std::string HostFolder(const std::string& spelling) {
    return spelling.empty() ? ExecutableDirectory() : ExecutableDirectory() + "hosts\\" + spelling + "\\";
}

bool HostLibrariesLoaded() {
    return GetModuleHandleW(L"TAVFLT.dll") != nullptr || GetModuleHandleW(L"VoboUtl.dll") != nullptr;
}

struct HostLibraries {
    HMODULE Filter = nullptr;   // TAVFLT.dll
    HMODULE Utility = nullptr;  // VoboUtl.dll
};

HostLibraries LoadHostLibraries(const std::string& folder) {
    return {LoadLibraryW(Wide(folder + "TAVFLT.dll").c_str()), LoadLibraryW(Wide(folder + "VoboUtl.dll").c_str())};
}

std::string ModuleFolder(HMODULE module) {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    const std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/") + 1);
}

bool SameFolder(std::string a, std::string b) {
    for (auto* s : {&a, &b})
        for (char& c : *s) c = c == '/' ? '\\' : char(std::tolower(static_cast<unsigned char>(c)));
    return a == b;
}

// The names one build of the host's libraries exports, each written out
// (llvm-undname reads them as the declarations named in the comments).
struct Spelling {
    const char* Folder;  // under hosts/, "" beside the tests
    const char* Set;
    const char* Get;
    const char* GetInst;
};

const Spelling Spellings[] = {
    // void SetCompressionType(const wchar_t*); const wchar_t* GetCompressionType() const;
    // class IGLB_UILanguage
    {"", "?SetCompressionType@FLTCLIPDATA@@QAEXPB_W@Z", "?GetCompressionType@FLTCLIPDATA@@QBEPB_WXZ",
     "?GetInst@IGLB_UILanguage@@SAAAV1@XZ"},
    // (const unsigned short*); const unsigned short* () const; struct
    {"ushort-const-struct", "?SetCompressionType@FLTCLIPDATA@@QAEXPBG@Z", "?GetCompressionType@FLTCLIPDATA@@QBEPBGXZ",
     "?GetInst@IGLB_UILanguage@@SAAAU1@XZ"},
    // (const wchar_t*); wchar_t* () const; struct
    {"wchar-mutable-struct", "?SetCompressionType@FLTCLIPDATA@@QAEXPB_W@Z",
     "?GetCompressionType@FLTCLIPDATA@@QBEPA_WXZ", "?GetInst@IGLB_UILanguage@@SAAAU1@XZ"},
    // (const unsigned short*); unsigned short* () const; class
    {"ushort-mutable-class", "?SetCompressionType@FLTCLIPDATA@@QAEXPBG@Z", "?GetCompressionType@FLTCLIPDATA@@QBEPAGXZ",
     "?GetInst@IGLB_UILanguage@@SAAAV1@XZ"},
};

void PrintTo(const Spelling& spelling, std::ostream* out) {
    *out << (spelling.Folder[0] ? spelling.Folder : "beside-the-filter");
}

const void* Exported(HMODULE library, const char* name) {
    return reinterpret_cast<const void*>(GetProcAddress(library, name));
}

// The stored compression type of `record`, read through the library's own
// export by its exact name, not through the filter's lookup.
std::string StoredName(const void* get, const FLTCLIPDATA& record) {
    const CallOutcome outcome = CallWithoutArguments(get, &record);
    EXPECT_EQ(outcome.StackChange, 0);
    return Utf8(Pointer<const char16_t>(outcome.Result));
}

class HostSpellings : public ::testing::TestWithParam<Spelling> {};

// The filter binds whatever spelling the loaded libraries export: open hands
// the name to that library's SetCompressionType, and close clears it.
TEST_P(HostSpellings, CompressionNameArrivesAndCloseClearsIt) {
    if (HostLibrariesLoaded()) GTEST_SKIP() << "needs a process of its own";
    const Spelling& spelling = GetParam();
    const HostLibraries libraries = LoadHostLibraries(HostFolder(spelling.Folder));
    ASSERT_NE(libraries.Filter, nullptr);
    ASSERT_NE(libraries.Utility, nullptr);
    const void* get = Exported(libraries.Filter, spelling.Get);
    ASSERT_NE(get, nullptr) << spelling.Get;
    for (const char* name : {spelling.Set, spelling.GetInst})
        EXPECT_NE(Exported(name == spelling.Set ? libraries.Filter : libraries.Utility, name), nullptr) << name;

    Host host(BuiltFilter());  // keeps the libraries the process has loaded
    EXPECT_TRUE(SameFolder(ModuleFolder(GetModuleHandleW(L"TAVFLT.dll")), HostFolder(spelling.Folder)));
    host.SetSource(ImgFile({1, 8, 1, 1, 85, 85, 16, 1}, "80 02 12 34"));
    ASSERT_EQ(host.Open(), 1) << ErrName(host.Record().ErrorCode);
    EXPECT_EQ(StoredName(get, host.Record()), "GEM IMG run-length");
    EXPECT_EQ(host.CompressionType(), "GEM IMG run-length");
    EXPECT_EQ(host.Close(), 1);
    EXPECT_EQ(StoredName(get, host.Record()), "");
    EXPECT_EQ(host.CompressionType(), "");
}

INSTANTIATE_TEST_SUITE_P(Builds, HostSpellings, ::testing::ValuesIn(Spellings), [](const auto& info) {
    std::string name = info.param.Folder[0] ? info.param.Folder : "wchar-const-class";
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
});

// A library that is not loaded, or that exports none of the spellings (here
// MinGW's own names), fails the first call the way a failed resource-module
// lookup does: 0, ErrorCode as it was, and the next call tries again. The
// libraries of a failed binding are not held: they can be unloaded.
TEST(HostLibraryBinding, FirstCallFailsUntilTheLibrariesAreBound) {
    if (HostLibrariesLoaded()) GTEST_SKIP() << "needs a process of its own";
    HMODULE filter = LoadLibraryW(Wide(ExecutableDirectory() + FilterFileName()).c_str());
    ASSERT_NE(filter, nullptr);
    const auto entry = reinterpret_cast<FilterEntryFn>(reinterpret_cast<void*>(GetProcAddress(filter, "FilterEntry")));
    ASSERT_NE(entry, nullptr);
    FLTCLIPDATA record{};
    record.ErrorCode = 1234;
    EXPECT_EQ(entry(0, &record), 0) << "no host library loaded";

    const HostLibraries itanium = LoadHostLibraries(HostFolder("itanium"));
    ASSERT_NE(itanium.Filter, nullptr);
    ASSERT_NE(itanium.Utility, nullptr);
    EXPECT_EQ(entry(0, &record), 0) << "MinGW's names are no host's";
    EXPECT_EQ(entry(FilterCodeClose, &record), 0);
    FreeLibrary(itanium.Filter);
    FreeLibrary(itanium.Utility);
    EXPECT_FALSE(HostLibrariesLoaded()) << "a failed binding holds no library";

    ASSERT_NE(LoadLibraryW(Wide(HostFolder("") + "TAVFLT.dll").c_str()), nullptr);
    EXPECT_EQ(entry(0, &record), 0) << "VoboUtl.dll still missing";
    EXPECT_EQ(record.ErrorCode, 1234) << "a failed binding stores no code";
    ASSERT_NE(LoadLibraryW(Wide(HostFolder("") + "VoboUtl.dll").c_str()), nullptr);
    EXPECT_EQ(entry(0, &record), 1);
    EXPECT_EQ(entry(FilterCodeClose, &record), 1);
    EXPECT_EQ(record.ErrorCode, 1234);
}

// The stand-ins are MinGW's C++ (members, a static member, a class with
// virtual operations) exported under the platform compiler's names. That
// holds only while MinGW's i686 g++ builds members and virtual operations
// as __thiscall, `this` in ECX and the arguments removed by the callee, and
// static members as __cdecl: the conventions the filter calls them with.
TEST(HostLibraryConventions, MembersAndVirtualOperationsAreThiscall) {
    if (HostLibrariesLoaded()) GTEST_SKIP() << "needs a process of its own";
    const Spelling& names = Spellings[0];
    const HostLibraries libraries = LoadHostLibraries(HostFolder(""));
    ASSERT_NE(libraries.Filter, nullptr);
    ASSERT_NE(libraries.Utility, nullptr);
    const void* set = Exported(libraries.Filter, names.Set);
    const void* get = Exported(libraries.Filter, names.Get);
    const void* getInst = Exported(libraries.Utility, names.GetInst);
    ASSERT_TRUE(set && get && getInst);

    FLTCLIPDATA record{};
    const CallOutcome stored = CallWithOneArgument(set, &record, u"abc");
    EXPECT_EQ(stored.StackChange, 0) << "SetCompressionType removes its argument";
    EXPECT_EQ(StoredName(get, record), "abc") << "`this` came in ECX";
    FLTCLIPDATA other{};
    EXPECT_EQ(StoredName(get, other), "") << "one text per record";
    CallWithOneArgument(set, &record, nullptr);
    EXPECT_EQ(StoredName(get, record), "");

    const CallOutcome instance = CallWithoutArguments(getInst, nullptr);
    EXPECT_EQ(instance.StackChange, 0);
    void* object = Pointer<void>(instance.Result);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(CallWithoutArguments(getInst, nullptr).Result, instance.Result) << "one object per process";
    void* const* table = *static_cast<void* const* const*>(object);
    const CallOutcome module = CallWithOneArgument(table[15], object, u"PaxIntl.dll");
    EXPECT_EQ(module.StackChange, 0) << "the sixteenth operation removes its argument";
    EXPECT_NE(module.Result, 0u);
    EXPECT_EQ(CallWithOneArgument(table[15], object, u"Other.dll").Result, 0u);
}

}  // namespace
}  // namespace quarl::test
#endif
