// The command line of one command, read one argument at a time: options
// that take a value (the next argument, or after '=' for a long option),
// flags, and operands ("-", an empty argument, and everything after "--").
// Every fault is a UsageError.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ondrix {

class OptionReader {
public:
    explicit OptionReader(const std::vector<std::string>& args) : args_(args) {}

    // Moves to the next argument; false when none is left.
    bool Next();
    // Whether the argument is an option; else it is an operand.
    bool IsOption() const { return option_; }
    // The option's name (without "=value"), or the operand.
    const std::string& Current() const { return current_; }
    bool Is(const char* name) const { return option_ && current_ == name; }

    // The option's value.  UsageError "OPTION needs a value" when there is
    // none.
    std::string Value();
    // An option that takes no value.  UsageError when it came with one.
    void Flag() const;
    // The operands after the option, up to the next option: at least one.
    // UsageError "OPTION needs WHAT" when there is none.
    std::vector<std::string> Values(const char* what);

private:
    static bool LooksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

    const std::vector<std::string>& args_;
    size_t next_ = 0;
    bool options_done_ = false;
    bool option_ = false;
    std::string current_;
    std::optional<std::string> inline_value_;
};

}  // namespace ondrix
