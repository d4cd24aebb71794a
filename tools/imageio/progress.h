// What a long step (reading or writing a picture) tells its caller as it
// goes, and how the caller stops it.
#pragma once

#include <cstdint>
#include <string>

namespace quarl::imageio {

class Progress {
public:
    virtual ~Progress() = default;
    virtual void Start(std::string label) { (void)label; }
    virtual void Update(int32_t percent) { (void)percent; }
    virtual void Finish() {}
    // Asked between rows: true ends the step as cancelled.
    virtual bool Stopped() const { return false; }
};

}  // namespace quarl::imageio
