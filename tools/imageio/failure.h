// How the picture readers and writers, and the programs around them, say
// what went wrong.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace quarl::imageio {

struct Failure {
    std::string Message;     // plain words for people
    int32_t Code = 0;        // a library's numeric code when one said so, else 0
    bool Cancelled = false;  // stopped on request, not failed
    // What the failure left behind that the message should add ("" for
    // nothing), said after it: an output that could not be taken back.
    std::string Aftermath = {};
};

// Sets `failure` to `message` (no code); returns false for `return Fail(...)`.
inline bool Fail(Failure& failure, std::string message) {
    failure = Failure{std::move(message), 0, false};
    return false;
}

// Marks `failure` as a stop on request; returns false.
inline bool Cancelled(Failure& failure) {
    failure = Failure{"cancelled", 0, true};
    return false;
}

}  // namespace quarl::imageio
