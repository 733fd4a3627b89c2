#include "builder/terminal/progress.h"

#include <string>

namespace ondrix {

namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(1000);
constexpr auto kInterval = std::chrono::milliseconds(200);

std::string Megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, bytes < 10e6 ? "%.1f MB" : "%.0f MB", bytes / 1e6);
    return text;
}

}  // namespace

ProgressLine::ProgressLine(bool enabled, uint64_t total_files, uint64_t total_bytes)
    : enabled_(enabled), total_files_(total_files), total_bytes_(total_bytes), start_(Clock::now()), last_(start_) {}

void ProgressLine::Add(uint64_t files, uint64_t bytes) {
    files_ += files;
    bytes_ += bytes;
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < kQuietStart || now - last_ < kInterval) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = bytes_ / seconds;
    std::string line = std::to_string(files_) + "/" + std::to_string(total_files_) + " files, " +
                       Megabytes(static_cast<double>(bytes_)) + " of " + Megabytes(static_cast<double>(total_bytes_)) +
                       ", " + Megabytes(rate) + "/s";
    if (rate > 0 && total_bytes_ >= bytes_) {
        line += ", " + std::to_string(static_cast<long>((total_bytes_ - bytes_) / rate + 0.5)) + " s left";
    }
    std::fprintf(stderr, "\r%-72s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::Clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%72s\r", "");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace ondrix
