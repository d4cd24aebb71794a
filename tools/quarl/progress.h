// A progress bar on stderr, fed with the filter's percent values. It shows
// only on a terminal, only when not silenced, and only once a step has run
// for a moment, so quick conversions print nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quarl::tool {

class ProgressBar {
public:
    explicit ProgressBar(bool wanted);
    ~ProgressBar() { Finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Start(std::string label);
    void Update(int32_t percent);
    // Clears the bar from the terminal.
    void Finish();

private:
    void Draw();

    bool enabled_ = false;
    bool drawn_ = false;
    int32_t percent_ = -1;
    std::string label_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace quarl::tool
