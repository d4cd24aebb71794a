#include "fuzz/converter_run.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "fuzz/fuzz_params.h"
#include "host/filter_library.h"

namespace quarl::fuzz {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "converter fuzz: %s\n", what.c_str());
    std::abort();
}

struct Scratch {
    fs::path Dir;
    Scratch() {
        // The converter loads and unloads the filter once a run; held open
        // here it stays mapped, and so does its coverage.
        if (dlopen((ExecutableDirectory() + FilterFileName()).c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr)
            Fail(std::string("cannot load the filter: ") + dlerror());
        std::signal(SIGPIPE, SIG_IGN);
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quarl-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a scratch folder");
        Dir = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    void Clear() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(Dir, ec)) fs::remove_all(entry.path(), ec);
    }
};

Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

void WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) return;  // the reader went away: its answer is checked
        data += n;
        size -= size_t(n);
    }
}

int Run(const std::vector<std::string>& args) {
    std::vector<std::string> words{"quarl", "-q"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return QuarlCommandLine(int(words.size()), argv.data());
}

}  // namespace

std::string ScratchPath(const std::string& name) { return (TheScratch().Dir / name).string(); }

int RunConverter(const uint8_t* data, size_t size, const std::string& input, Feed feed, const std::string& output,
                 std::vector<std::string> args) {
    Scratch& scratch = TheScratch();
    scratch.Clear();
    const std::string in = ScratchPath(input);
    const std::string out = output.empty() ? std::string() : ScratchPath(output);
    for (std::string& a : args) {
        if (a == "@in")
            a = in;
        else if (a == "@out")
            a = out;
    }
    int status = 0;
    if (input.empty()) {
        status = Run(args);
    } else if (feed == Feed::File) {
        const int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) Fail("cannot write the input");
        WriteAll(fd, data, size);
        close(fd);
        status = Run(args);
    } else {
        if (mkfifo(in.c_str(), 0600) != 0) Fail("cannot make a named pipe");
        // The writer blocks in open until the converter opens the pipe, and
        // in write while the pipe is full. Afterwards a reader of our own
        // takes what the converter left, until the writer is done.
        std::atomic<bool> done{false};
        std::thread writer([&] {
            const int fd = open(in.c_str(), O_WRONLY);
            if (fd >= 0) {
                WriteAll(fd, data, size);
                close(fd);
            }
            done = true;
        });
        status = Run(args);
        const int release = open(in.c_str(), O_RDONLY | O_NONBLOCK);
        uint8_t discard[4096];
        while (!done) {
            if (release < 0 || read(release, discard, sizeof discard) <= 0) std::this_thread::yield();
        }
        if (release >= 0) close(release);
        writer.join();
    }
    if (status != 0 && status != 1 && status != 2) Fail("exit status " + std::to_string(status));
    std::error_code ec;
    if (!out.empty()) {
        const bool written = fs::exists(out, ec);
        if (status == 0 && !written) Fail("success without the output file");
        if (status != 0 && written) Fail("a failed conversion left its output file");
    }
    for (const auto& entry : fs::directory_iterator(scratch.Dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != input && name != output) Fail("left behind: " + name);
    }
    return status;
}

namespace {

// The outputs a run can ask for, by one byte's three low bits.
const char* const Outputs[] = {"out.img", "out.png", "out.pnm", "out.pbm", "out.pgm", "out.ppm"};

// A coordinate or size from two bytes: small, so that runs stay short.
std::string Small(TailReader& tail, int32_t low, int32_t span) {
    return std::to_string(low + int32_t(tail.Word() % uint32_t(span)));
}

}  // namespace

int FuzzConversion(const uint8_t* data, size_t size, const std::string& input) {
    TailReader tail(data, size);
    const uint8_t mode = tail.Byte();
    const std::string output = Outputs[(mode & 7) % 6];
    std::vector<std::string> args{"convert", "@in", "@out"};
    if (mode & 8) args.insert(args.end(), {"--depth", "24"});
    const bool img = input.size() > 4 && input.compare(input.size() - 4, 4, ".img") == 0;
    const int ops = (mode >> 5) & 3;
    // Any input: a rectangle (1), a size (2), or both (3; for PNG and
    // netpbm input to IMG output, --palette ximg instead).
    const bool ximg = !img && ops == 3 && output == "out.img";
    if (ops == 1 || (ops == 3 && !ximg)) {
        const std::string l = Small(tail, -8, 300), t = Small(tail, -8, 300);
        const std::string r = Small(tail, 0, 600), b = Small(tail, 0, 600);
        args.insert(args.end(), {"--rect", l + "," + t + "," + r + "," + b});
    }
    if (ops == 2 || (ops == 3 && !ximg)) {
        std::string w = Small(tail, 1, 600), h = Small(tail, 1, 600);
        // Averaged (the default) or the filter's nearest pixels; both sides,
        // or one following the picture's proportions.
        const uint8_t how = tail.Byte();
        if (how & 2)
            w.clear();
        else if (how & 4)
            h.clear();
        args.insert(args.end(), {"--size", w + "," + h});
        if (how & 1) args.insert(args.end(), {"--scale", "nearest"});
    }
    if (ximg) {
        // A PNG's or netpbm file's own palette in an XIMG file.
        args.insert(args.end(), {"--palette", "ximg"});
    }
    const Feed feed = (mode & 16) ? Feed::Pipe : Feed::File;
    const int status = RunConverter(tail.Data(), tail.Remaining(), input, feed, output, args);
    if (mode & 128)
        RunConverter(tail.Data(), tail.Remaining(), input, feed, "", {"info", (mode & 1) ? "--json" : "-q", "@in"});
    return status;
}

int FuzzDraw(const uint8_t* data, size_t size) {
    TailReader tail(data, size);
    static const char* const pictures[] = {"text",     "page",   "ruled", "bands", "eightword",
                                           "standard", "grey16", "grey",  "rgb",   "nosuch"};
    // Past what an IMG header holds, or no size at all.
    static const char* const extremes[] = {"0",          "-1",         "-2147483648",
                                           "65536",      "70000",      "2147483647",
                                           "2147483648", "4294967297", "99999999999999999999",
                                           "1e9",        "0x10",       "",
                                           "+5",         " 7",         "7 "};
    constexpr size_t extremeCount = sizeof extremes / sizeof extremes[0];
    const uint8_t picture = tail.Byte();
    const uint8_t mode = tail.Byte();
    const std::string output = Outputs[(mode & 7) % 6];
    std::string w, h;
    switch ((mode >> 3) & 3) {
    case 0:
    case 1:  // what it draws
        w = Small(tail, 1, 512);
        h = Small(tail, 1, 512);
        break;
    case 2:  // one side at the edge, the other short
        w = (mode & 32) ? "65535" : extremes[tail.Byte() % extremeCount];
        h = Small(tail, 1, 64);
        if (mode & 64) std::swap(w, h);
        break;
    default:                   // both sides past the edge
        if (mode & 64) break;  // spelled below
        w = extremes[tail.Byte() % extremeCount];
        h = extremes[tail.Byte() % extremeCount];
        break;
    }
    std::string value = w + ((mode & 128) ? "x" : ",") + h;
    if (((mode >> 3) & 3) == 3 && (mode & 64)) {
        // The value as the rest of the input spells it, up to a zero byte.
        value.assign(reinterpret_cast<const char*>(tail.Data()), tail.Remaining() < 40 ? tail.Remaining() : 40);
        value = value.c_str();
    }
    return RunConverter(nullptr, 0, "", Feed::File, output, {"draw", pictures[picture % 10], "@out", "--size", value});
}

}  // namespace quarl::fuzz
