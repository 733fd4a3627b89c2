// The progress line on a terminal: one line on stderr, drawn over again as a
// run goes on and removed before anything else is printed there.  One
// drawer, ProgressLine, and the two texts it draws: the build's
// (BuildProgress: files, bytes, rate, time left) and that of extract and test
// (ExtractProgress: percent and the entry's name).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ondrix {

// Whether a command shows a progress line: not --quiet, and stderr is a
// terminal.
bool ProgressLineWanted(bool quiet);

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // Nothing is ever drawn unless `shown`.  Due() holds at most once each
    // `interval`, and not before `delay` has passed since construction.
    ProgressLine(bool shown, Clock::duration interval, Clock::duration delay);
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Whether the line is shown and a new text is due: the delay and the
    // interval since the last drawing have passed.
    bool Due() const;
    // Draws `text` in place of what the line shows, due or not (when shown).
    void Draw(const std::string& text);
    // Removes the line, if one is drawn.
    void Clear();
    // Seconds since construction.
    double Seconds() const;

private:
    bool shown_;
    bool drawn_ = false;
    Clock::duration interval_, delay_;
    Clock::time_point start_;
    Clock::time_point last_{};
};

// The build's line: "F/T files, X MB of Y MB, R MB/s, S s left", shown once
// a build has taken more than a second, renewed at most every 0.2 seconds.
class BuildProgress {
public:
    BuildProgress(bool shown, uint64_t total_files, uint64_t total_bytes);

    void Add(uint64_t files, uint64_t bytes);
    void Clear() { line_.Clear(); }

private:
    std::string Text() const;

    ProgressLine line_;
    uint64_t total_files_, total_bytes_;
    uint64_t files_ = 0, bytes_ = 0;
};

// The line of extract and test: "[ P%] NAME", the run's percent and the
// entry's name (its first 70 characters, '\' written as '/'); renewed at
// once for each new name, else at most every 0.1 seconds.
class ExtractProgress {
public:
    // `percent` gives the run's percent done; asked only when drawing.
    ExtractProgress(bool shown, unsigned (*percent)());

    // A new entry's status text.
    void Name(const char* text);
    // The run went on.
    void Tick();
    void Clear() { line_.Clear(); }

private:
    std::string Text() const;

    ProgressLine line_;
    unsigned (*percent_)();
    std::string name_;
};

}  // namespace ondrix
