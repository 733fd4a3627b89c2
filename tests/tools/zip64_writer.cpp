// For the compatibility tests only: writes a finished file as `ondrix-sfx
// build` does, with the limits at which the archive takes ZIP64 records
// lowered, so that small archives take the ZIP64 path and other tools can
// check it, and with the program's size limit lowered (--limit), so that a
// small archive goes beside the program.  Never part of the product.
//
//   ondrix_zip64_writer STUB OUT SIZE OFFSET ENTRIES [--password PW] [--limit N] [--crc-from-sections]
//                       [--info TEXT] (--zip IN | PATH...)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "builder/checks/extractor_checks.h"
#include "builder/file_io.h"
#include "builder/finished/finished_writer.h"
#include "builder/zip/zip_crypto.h"
#include "builder/zip/zip_from_paths.h"
#include "builder/zip/zip_model.h"
#include "format/layout.h"

int main(int argc, char** argv) {
    using namespace ondrix;
    if (argc < 7) {
        std::fputs(
            "usage: ondrix_zip64_writer STUB OUT SIZE OFFSET ENTRIES [--password PW] [--limit N] "
            "[--crc-from-sections] [--info TEXT] (--zip IN | PATH...)\n",
            stderr);
        return 2;
    }
    try {
        const Bytes stub = ReadFile(argv[1]);
        const std::string out = argv[2];
        WriteOptions options;
        options.zip64 = {std::strtoull(argv[3], nullptr, 0), std::strtoull(argv[4], nullptr, 0),
                         std::strtoull(argv[5], nullptr, 0)};
        std::vector<std::string> paths;
        std::string zip;
        StubSettings settings;
        for (int i = 6; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--password" && i + 1 < argc) {
                options.password = argv[++i];
            } else if (arg == "--limit" && i + 1 < argc) {
                settings.max_file_size = std::strtoull(argv[++i], nullptr, 0);
            } else if (arg == "--crc-from-sections") {
                settings.option_flags |= OPT_CRC_FROM_SECTIONS;
            } else if (arg == "--info" && i + 1 < argc) {
                settings.preamble.info = argv[++i];
            } else if (arg == "--zip" && i + 1 < argc) {
                zip = argv[++i];
            } else {
                paths.push_back(arg);
            }
        }
        ZipArchive archive = zip.empty() ? ZipFromPaths(paths, nullptr) : ReadZip(std::make_shared<InputFile>(zip));
        CheckArchiveForStub(archive);
        if (PrepareArchive(archive, options.password, !zip.empty())) settings.option_flags |= OPT_ENCRYPTED;
        const FinishedFile f = WriteFinishedFile(out, stub, archive, settings, options);
        std::printf("%llu\n", static_cast<unsigned long long>(f.archive_offset));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ondrix_zip64_writer: %s\n", e.what());
        return 1;
    }
}
