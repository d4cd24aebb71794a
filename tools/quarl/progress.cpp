#include "tools/quarl/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/quarl/run_control.h"

namespace quarl::tool {

namespace {
constexpr auto ShowAfter = std::chrono::milliseconds(250);

// The terminal's width: the window's, else COLUMNS, else 80.
int TerminalColumns() {
    struct winsize size;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

// A terminal that cannot go back over a line: TERM unset or dumb (an
// editor's shell buffer, a serial console).
bool CursorCannotMove() {
    const char* term = std::getenv("TERM");
    return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
}
}  // namespace

ProgressBar::ProgressBar(bool wanted) : enabled_(wanted && ::isatty(STDERR_FILENO)), plain_(CursorCannotMove()) {}

void ProgressBar::Start(std::string label) {
    Finish();
    label_ = std::move(label);
    percent_ = -1;
    plainShown_ = -1;
    started_ = std::chrono::steady_clock::now();
}

void ProgressBar::Update(int32_t percent) {
    if (!enabled_ || percent == percent_) return;
    percent_ = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (!drawn_ && std::chrono::steady_clock::now() - started_ < ShowAfter) return;
    Draw();
}

void ProgressBar::Draw() {
    if (plain_) {
        // One line that only grows: the label, then every tenth percent.
        if (!drawn_) std::fprintf(stderr, "%s:", label_.c_str());
        const int tenth = percent_ / 10 * 10;
        if (tenth > plainShown_) {
            std::fprintf(stderr, " %d%%", tenth);
            plainShown_ = tenth;
        }
        std::fflush(stderr);
        drawn_ = true;
        return;
    }
    // "label [####....] 100%" in one column less than the terminal, so
    // that the cursor never wraps: the bar shrinks first, then the label.
    const int columns = TerminalColumns() - 1;
    const int barWidth = std::clamp(columns / 3, 0, 30);
    int labelWidth = columns - (barWidth > 0 ? barWidth + 3 : 0) - 5;
    std::string line;
    if (labelWidth >= 4) {
        std::string label = label_;
        if (int(label.size()) > labelWidth) label = "..." + label.substr(label.size() - size_t(labelWidth - 3));
        label.resize(size_t(labelWidth), ' ');
        line = label;
    }
    if (barWidth > 0) {
        const int filled = percent_ * barWidth / 100;
        line += " [" + std::string(size_t(filled), '#') + std::string(size_t(barWidth - filled), '.') + "]";
    }
    char number[8];
    std::snprintf(number, sizeof number, " %3d%%", percent_);
    line += number;
    if (int(line.size()) > columns) line.erase(0, line.size() - size_t(std::max(columns, 0)));
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

bool ProgressBar::Stopped() const { return Interrupted(); }

void ProgressBar::Finish() {
    if (drawn_) {
        std::fputs(plain_ ? "\n" : "\r\033[K", stderr);
        std::fflush(stderr);
    }
    drawn_ = false;
}

}  // namespace quarl::tool
