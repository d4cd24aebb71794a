#include "tools/quarl/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "tools/quarl/run_control.h"

namespace quarl::tool {

namespace {
constexpr auto ShowAfter = std::chrono::milliseconds(250);

int TerminalColumns() {
    struct winsize size;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
    return 80;
}
}  // namespace

ProgressBar::ProgressBar(bool wanted) : enabled_(wanted && ::isatty(STDERR_FILENO)) {}

void ProgressBar::Start(std::string label) {
    Finish();
    label_ = std::move(label);
    percent_ = -1;
    started_ = std::chrono::steady_clock::now();
}

void ProgressBar::Update(int32_t percent) {
    if (!enabled_ || percent == percent_) return;
    percent_ = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (!drawn_ && std::chrono::steady_clock::now() - started_ < ShowAfter) return;
    Draw();
}

void ProgressBar::Draw() {
    const int columns = TerminalColumns() - 1;
    const int barWidth = 30;
    int labelWidth = columns - barWidth - 8;
    if (labelWidth < 8) labelWidth = 8;
    std::string label = label_;
    if (int(label.size()) > labelWidth) label = "..." + label.substr(label.size() - size_t(labelWidth - 3));
    const int filled = percent_ * barWidth / 100;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(barWidth - filled), '.');
    std::fprintf(stderr, "\r%-*s [%s] %3d%%", labelWidth, label.c_str(), bar.c_str(), percent_);
    std::fflush(stderr);
    drawn_ = true;
}

bool ProgressBar::Stopped() const { return Interrupted(); }

void ProgressBar::Finish() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    drawn_ = false;
}

}  // namespace quarl::tool
