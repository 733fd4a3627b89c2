#include "builder/commands/extract_options.h"

#include "builder/bytes.h"
#include "builder/commands/name_encoding.h"
#include "builder/commands/option_reader.h"
#include "builder/terminal/password_input.h"

namespace ondrix {

ExtractOptions ParseExtractArguments(const std::vector<std::string>& args, bool test) {
    ExtractOptions o;
    o.discard = test;
    std::vector<std::string> files;
    OptionReader reader(args);
    while (reader.Next()) {
        const std::string& arg = reader.Current();
        if (!reader.IsOption()) {
            files.push_back(arg);
        } else if (arg == "-h" || arg == "--help") {
            o.help = true;
            return o;
        } else if (!test && arg == "-d") {
            o.folder = reader.Value();
            // The extractor never takes an empty folder: names would be
            // taken from the root.
            if (o.folder.empty()) throw UsageError("-d needs a folder");
        } else if (IsPasswordOption(arg)) {
            const std::string value = reader.Value();
            if (o.password) throw UsageError("give the password only once");
            o.password = ReadPasswordOption(arg, value);
        } else if (!test && (arg == "--overwrite" || arg == "--never-overwrite")) {
            reader.Flag();
            const Overwrite wanted = arg == "--overwrite" ? Overwrite::kAlways : Overwrite::kNever;
            if (o.overwrite != Overwrite::kAsk && o.overwrite != wanted) {
                throw UsageError("give either --overwrite or --never-overwrite, not both");
            }
            o.overwrite = wanted;
        } else if (!test && arg == "--quiet") {
            reader.Flag();
            o.quiet = true;
        } else if (arg == "--stats") {
            reader.Flag();
            o.stats = true;
        } else if (arg == "--name-encoding") {
            o.name_encoding = ParseNameEncoding(reader.Value());
        } else if (arg == "--volumes") {
            const std::vector<std::string> folders = reader.Values("folders");
            o.volumes.insert(o.volumes.end(), folders.begin(), folders.end());
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    if (files.size() != 1) throw UsageError("name one self-extracting file");
    o.file = files[0];
    return o;
}

}  // namespace ondrix
