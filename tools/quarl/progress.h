// A progress bar on stderr, fed with the filter's percent values and the
// readers' and writers' progress. It shows only on a terminal, only when
// not silenced, and only once a step has run for a moment, so quick
// conversions print nothing. It fits the terminal's width; where the
// cursor cannot move back (TERM=dumb), it is one line of percentages. A
// step it watches stops once the run is interrupted.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tools/imageio/progress.h"

namespace quarl::tool {

class ProgressBar final : public imageio::Progress {
public:
    explicit ProgressBar(bool wanted);
    ~ProgressBar() override { Finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Start(std::string label) override;
    void Update(int32_t percent) override;
    // Clears the bar from the terminal.
    void Finish() override;
    bool Stopped() const override;

private:
    void Draw();

    bool enabled_ = false;
    bool plain_ = false;   // no cursor movement: a line that grows
    int plainShown_ = -1;  // the last tenth shown in plain form
    bool drawn_ = false;
    int32_t percent_ = -1;
    std::string label_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace quarl::tool
