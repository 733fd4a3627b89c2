#include "builder/commands/option_reader.h"

#include "builder/bytes.h"

namespace ondrix {

bool OptionReader::Next() {
    inline_value_.reset();
    while (next_ < args_.size()) {
        const std::string& arg = args_[next_++];
        if (!options_done_ && arg == "--") {
            options_done_ = true;
            continue;
        }
        option_ = !options_done_ && LooksLikeOption(arg);
        current_ = arg;
        const size_t equals = arg.find('=');
        if (option_ && arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            inline_value_ = arg.substr(equals + 1);
            current_ = arg.substr(0, equals);
        }
        return true;
    }
    return false;
}

std::string OptionReader::Value() {
    if (inline_value_) return *inline_value_;
    if (next_ >= args_.size()) throw UsageError(current_ + " needs a value");
    return args_[next_++];
}

void OptionReader::Flag() const {
    if (inline_value_) throw UsageError(current_ + " takes no value");
}

std::vector<std::string> OptionReader::Values(const char* what) {
    Flag();
    std::vector<std::string> values;
    while (next_ < args_.size() && (options_done_ || !LooksLikeOption(args_[next_]))) {
        if (!options_done_ && args_[next_] == "--") break;
        values.push_back(args_[next_++]);
    }
    if (values.empty()) throw UsageError(current_ + " needs " + what);
    return values;
}

}  // namespace ondrix
