// The converter's progress bar, in the page: every step's label and the
// filter's percent values go to the worker, which hands them to the bar of
// the file at work.
#include "tools/quarl/progress.h"
#include "tools/quarl/run_control.h"

// web/wasm/library.js
extern "C" void quarl_web_progress(const char* label, int32_t percent);

namespace quarl::tool {

ProgressBar::ProgressBar(bool wanted) : enabled_(wanted) {}

void ProgressBar::Start(std::string label) {
    Finish();
    label_ = std::move(label);
    percent_ = -1;
    started_ = std::chrono::steady_clock::now();
}

void ProgressBar::Update(int32_t percent) {
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (!enabled_ || percent == percent_) return;
    percent_ = percent;
    Draw();
}

void ProgressBar::Draw() {
    quarl_web_progress(label_.c_str(), percent_);
    drawn_ = true;
}

bool ProgressBar::Stopped() const { return Interrupted(); }

void ProgressBar::Finish() {
    if (drawn_ && percent_ != 100) {
        percent_ = 100;
        Draw();
    }
    drawn_ = false;
}

}  // namespace quarl::tool
