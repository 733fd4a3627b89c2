#include "builder/terminal/progress.h"

#include <unistd.h>

#include <cstdio>

#include "builder/terminal/questions.h"

namespace ondrix {

namespace {

constexpr auto kBuildDelay = std::chrono::milliseconds(1000);
constexpr auto kBuildInterval = std::chrono::milliseconds(200);
constexpr auto kExtractInterval = std::chrono::milliseconds(100);

std::string Megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, bytes < 10e6 ? "%.1f MB" : "%.0f MB", bytes / 1e6);
    return text;
}

}  // namespace

bool ProgressLineWanted(bool quiet) { return !quiet && isatty(STDERR_FILENO); }

// ---- ProgressLine -------------------------------------------------------------------

ProgressLine::ProgressLine(bool shown, Clock::duration interval, Clock::duration delay)
    : shown_(shown), interval_(interval), delay_(delay), start_(Clock::now()) {}

bool ProgressLine::Due() const {
    if (!shown_) return false;
    const Clock::time_point now = Clock::now();
    return now - start_ >= delay_ && now - last_ >= interval_;
}

void ProgressLine::Draw(const std::string& text) {
    if (!shown_) return;
    last_ = Clock::now();
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::Clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

double ProgressLine::Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

// ---- BuildProgress ------------------------------------------------------------------

BuildProgress::BuildProgress(bool shown, uint64_t total_files, uint64_t total_bytes)
    : line_(shown, kBuildInterval, kBuildDelay), total_files_(total_files), total_bytes_(total_bytes) {}

void BuildProgress::Add(uint64_t files, uint64_t bytes) {
    files_ += files;
    bytes_ += bytes;
    if (line_.Due()) line_.Draw(Text());
}

std::string BuildProgress::Text() const {
    const double done = static_cast<double>(bytes_);
    const double rate = done / line_.Seconds();
    std::string text = std::to_string(files_) + "/" + std::to_string(total_files_) + " files, " + Megabytes(done) +
                       " of " + Megabytes(static_cast<double>(total_bytes_)) + ", " + Megabytes(rate) + "/s";
    if (rate > 0 && total_bytes_ >= bytes_) {
        const double left = static_cast<double>(total_bytes_ - bytes_) / rate;
        text += ", " + std::to_string(static_cast<long>(left + 0.5)) + " s left";
    }
    return text;
}

// ---- ExtractProgress ----------------------------------------------------------------

ExtractProgress::ExtractProgress(bool shown, unsigned (*percent)())
    : line_(shown, kExtractInterval, ProgressLine::Clock::duration::zero()), percent_(percent) {}

void ExtractProgress::Name(const char* text) {
    name_ = text;
    line_.Draw(Text());
}

void ExtractProgress::Tick() {
    if (line_.Due()) line_.Draw(Text());
}

std::string ExtractProgress::Text() const {
    char text[96];
    std::snprintf(text, sizeof text, "[%3u%%] %.70s", percent_(), ForTerminal(name_.c_str()).c_str());
    return text;
}

}  // namespace ondrix
