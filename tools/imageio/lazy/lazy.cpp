// Trampolines for the picture libraries' functions (lazy.h). Each function
// of libraries.def is defined here, hidden, as one x86-64 instruction,
// `jmp *slot(%rip)`: it takes any signature (varargs too) and leaves the
// caller's arguments, stack and return address as they were, so the
// library's function runs as if called directly. A slot starts at a stub
// that hands its address to quarl_lazy_resolve, which keeps the argument
// registers, loads the function's library (binding all of its slots) and
// jumps on to the function. The readers and writers load their library
// first (Load), so the resolver normally finds it loaded; one that is not
// installed there ends the process with one line (a call that no Load
// went before: a fault of ours, never reached by the tests).
#include "tools/imageio/lazy/lazy.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#if !defined(__x86_64__) || !defined(__linux__)
#error "the picture libraries' trampolines are x86-64 Linux only"
#endif

// One trampoline and its first target; the slot in .data.rel.local (a
// relocated pointer: the stub's address in a position-independent
// program).
#define QUARL_LAZY_LIBRARY(id, file, package, format)
// clang-format off
#define QUARL_LAZY_FUNCTION(id, name)                  \
    ".globl " #name "\n"                               \
    ".hidden " #name "\n"                              \
    ".type " #name ",@function\n"                      \
    ".p2align 4\n" #name ":\n"                         \
    "    jmp *quarl_lazy_slot_" #name "(%rip)\n"       \
    "quarl_lazy_bind_" #name ":\n"                     \
    "    leaq quarl_lazy_slot_" #name "(%rip), %r11\n" \
    "    jmp quarl_lazy_resolve\n"                     \
    ".size " #name ", .-" #name "\n"
// clang-format on
asm(".pushsection .text\n"
#include "tools/imageio/lazy/libraries.def"
    ".popsection\n");
#undef QUARL_LAZY_FUNCTION

// The slots, in the order of libraries.def: a slot's index is its place
// after quarl_lazy_slots.
#define QUARL_LAZY_FUNCTION(id, name) "quarl_lazy_slot_" #name ":\n    .quad quarl_lazy_bind_" #name "\n"
asm(".pushsection .data.rel.local.quarl_lazy,\"aw\"\n"
    ".p2align 3\n"
    ".globl quarl_lazy_slots\n"
    ".hidden quarl_lazy_slots\n"
    "quarl_lazy_slots:\n"
#include "tools/imageio/lazy/libraries.def"
    ".popsection\n");
#undef QUARL_LAZY_FUNCTION
#undef QUARL_LAZY_LIBRARY

// Entered by a jump from a stub, with the caller's return address on top
// of the stack and the slot's address in r11 (a scratch register of the
// calling convention, as the dynamic loader's own trampolines use it):
// keeps the six integer argument registers, rax (the vector registers a
// varargs call uses) and xmm0-7, binds, restores them and jumps to the
// function. The frame is described for unwinders, as a function called
// from the stub's caller.
asm(".pushsection .text\n"
    ".p2align 4\n"
    ".type quarl_lazy_resolve,@function\n"
    "quarl_lazy_resolve:\n"
    "    .cfi_startproc\n"
    "    pushq %rbp\n"
    "    .cfi_def_cfa_offset 16\n"
    "    .cfi_offset %rbp, -16\n"
    "    movq %rsp, %rbp\n"
    "    .cfi_def_cfa_register %rbp\n"
    "    subq $192, %rsp\n"
    "    movq %rdi, 0(%rsp)\n"
    "    movq %rsi, 8(%rsp)\n"
    "    movq %rdx, 16(%rsp)\n"
    "    movq %rcx, 24(%rsp)\n"
    "    movq %r8, 32(%rsp)\n"
    "    movq %r9, 40(%rsp)\n"
    "    movq %rax, 48(%rsp)\n"
    "    movdqa %xmm0, 64(%rsp)\n"
    "    movdqa %xmm1, 80(%rsp)\n"
    "    movdqa %xmm2, 96(%rsp)\n"
    "    movdqa %xmm3, 112(%rsp)\n"
    "    movdqa %xmm4, 128(%rsp)\n"
    "    movdqa %xmm5, 144(%rsp)\n"
    "    movdqa %xmm6, 160(%rsp)\n"
    "    movdqa %xmm7, 176(%rsp)\n"
    "    movq %r11, %rdi\n"
    "    call quarl_lazy_bind\n"
    "    movq %rax, %r11\n"
    "    movq 0(%rsp), %rdi\n"
    "    movq 8(%rsp), %rsi\n"
    "    movq 16(%rsp), %rdx\n"
    "    movq 24(%rsp), %rcx\n"
    "    movq 32(%rsp), %r8\n"
    "    movq 40(%rsp), %r9\n"
    "    movq 48(%rsp), %rax\n"
    "    movdqa 64(%rsp), %xmm0\n"
    "    movdqa 80(%rsp), %xmm1\n"
    "    movdqa 96(%rsp), %xmm2\n"
    "    movdqa 112(%rsp), %xmm3\n"
    "    movdqa 128(%rsp), %xmm4\n"
    "    movdqa 144(%rsp), %xmm5\n"
    "    movdqa 160(%rsp), %xmm6\n"
    "    movdqa 176(%rsp), %xmm7\n"
    "    leave\n"
    "    .cfi_def_cfa %rsp, 8\n"
    "    jmp *%r11\n"
    "    .cfi_endproc\n"
    ".size quarl_lazy_resolve, .-quarl_lazy_resolve\n"
    ".popsection\n");

extern "C" {
extern void* quarl_lazy_slots[] __attribute__((visibility("hidden")));
void* quarl_lazy_bind(void** slot) __attribute__((visibility("hidden"), used));
}

namespace quarl::imageio::lazy {
namespace {

struct LibraryInfo {
    const char* File;
    const char* Package;
    const char* Format;
};

constexpr LibraryInfo Libraries[] = {
#define QUARL_LAZY_LIBRARY(id, file, package, format) {file, package, format},
#define QUARL_LAZY_FUNCTION(id, name)
#include "tools/imageio/lazy/libraries.def"
#undef QUARL_LAZY_LIBRARY
#undef QUARL_LAZY_FUNCTION
};
constexpr size_t LibraryCount = sizeof(Libraries) / sizeof(Libraries[0]);

struct FunctionInfo {
    Library Owner;
    const char* Name;
};

constexpr FunctionInfo Functions[] = {
#define QUARL_LAZY_LIBRARY(id, file, package, format)
#define QUARL_LAZY_FUNCTION(id, name) {Library::id, #name},
#include "tools/imageio/lazy/libraries.def"
#undef QUARL_LAZY_LIBRARY
#undef QUARL_LAZY_FUNCTION
};
constexpr size_t FunctionCount = sizeof(Functions) / sizeof(Functions[0]);

enum class State { Unknown, Loaded, Failed };

struct Loaded {
    std::atomic<State> Now{State::Unknown};
    std::string Why;  // when Failed: after "cannot <doing>: "
};

Loaded loaded[LibraryCount];
std::mutex loading;

// For tests: QUARL_TEST_ABSENT_LIBRARIES="libjpeg.so.62 libz.so.1" makes
// the libraries named there count as not installed.
bool AbsentForTests(const char* file) {
    const char* list = std::getenv("QUARL_TEST_ABSENT_LIBRARIES");
    if (list == nullptr) return false;
    const size_t n = std::strlen(file);
    for (const char* p = std::strstr(list, file); p != nullptr; p = std::strstr(p + 1, file)) {
        const bool starts = p == list || p[-1] == ' ' || p[-1] == ',';
        const bool ends = p[n] == '\0' || p[n] == ' ' || p[n] == ',';
        if (starts && ends) return true;
    }
    return false;
}

// Opens the library and fills its slots; the reason when it cannot.
std::string Open(size_t index) {
    const LibraryInfo& info = Libraries[index];
    const std::string missing = std::string(info.File) + " is not installed (Debian package " + info.Package + ")";
    if (AbsentForTests(info.File)) return missing;
    // Never closed: its functions stay bound for the life of the process.
    void* handle = dlopen(info.File, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        if (error == nullptr || std::strstr(error, "No such file") != nullptr) return missing;
        return std::string(info.File) + " cannot be loaded: " + error;
    }
    void* found[FunctionCount] = {};
    for (size_t i = 0; i < FunctionCount; ++i) {
        if (size_t(Functions[i].Owner) != index) continue;
        found[i] = dlsym(handle, Functions[i].Name);
        if (found[i] == nullptr)
            return std::string(info.File) + " has no " + Functions[i].Name + " (update the Debian package " +
                   info.Package + ")";
    }
    for (size_t i = 0; i < FunctionCount; ++i)
        if (found[i] != nullptr) __atomic_store_n(&quarl_lazy_slots[i], found[i], __ATOMIC_RELEASE);
    return {};
}

// The library loaded, or the reason it is not.
bool Ensure(size_t index, std::string& why) {
    Loaded& entry = loaded[index];
    State state = entry.Now.load(std::memory_order_acquire);
    if (state == State::Unknown) {
        std::lock_guard<std::mutex> lock(loading);
        state = entry.Now.load(std::memory_order_relaxed);
        if (state == State::Unknown) {
            entry.Why = Open(index);
            state = entry.Why.empty() ? State::Loaded : State::Failed;
            entry.Now.store(state, std::memory_order_release);
        }
    }
    if (state == State::Loaded) return true;
    why = entry.Why;
    return false;
}

}  // namespace

bool Load(Library library, const char* doing, Failure& failure) {
    std::string why;
    if (Ensure(size_t(library), why)) return true;
    return Fail(failure, std::string("cannot ") + doing + ": " + why);
}

}  // namespace quarl::imageio::lazy

// The resolver's: binds the slot's library and gives the function.
void* quarl_lazy_bind(void** slot) {
    using namespace quarl::imageio::lazy;
    const size_t index = size_t(slot - quarl_lazy_slots);
    const size_t owner = size_t(Functions[index].Owner);
    std::string why;
    if (!Ensure(owner, why)) {
        const std::string line =
            std::string("quarl: cannot use the ") + Libraries[owner].Format + " picture: " + why + "\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
        _exit(1);
    }
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}
