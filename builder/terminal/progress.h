// The build's progress line on a terminal: files and bytes done, the rate and
// the time left, shown once a build has taken more than a moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace ondrix {

class ProgressLine {
public:
    // Nothing is ever shown unless `enabled`.
    ProgressLine(bool enabled, uint64_t total_files, uint64_t total_bytes);
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Add(uint64_t files, uint64_t bytes);
    // Removes the line, if one is shown.
    void Clear();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    uint64_t total_files_, total_bytes_;
    uint64_t files_ = 0, bytes_ = 0;
    Clock::time_point start_, last_;
};

}  // namespace ondrix
