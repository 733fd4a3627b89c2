// Writes a finished file entry by entry into the output, so that the memory
// it takes does not grow with the archive: file entries are read and
// compressed in pieces on every core, entries of an archive are copied from
// it, and the head is filled in once the archive's size is known.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "builder/finished/compressor.h"
#include "builder/finished/stub_layout.h"
#include "builder/zip/zip_crypto.h"
#include "builder/zip/zip_model.h"

namespace ondrix {

struct WriteOptions {
    int level = kDefaultLevel;            // kStoreLevel .. kMaxLevel
    unsigned threads = 0;                 // 0: one per core
    std::optional<std::string> password;  // encrypts every plain file entry
    RandomSource random = SystemRandom;
    // Told, as the entries are written, how many more files are done and
    // how many more bytes of their content (unset: nobody is told).
    std::function<void(uint64_t files, uint64_t bytes)> progress;
    // Where the archive takes ZIP64 records; lowered only by tests.
    Zip64Limits zip64;
    // Told the path of the archive beside the program before it is made
    // (unset: nobody is told); it may refuse it with a BuildError.
    std::function<void(const std::string& path)> before_beside;
};

// The archive beside a program of `program_path` (past its size limit): the
// name with kBesideExtension in place of its extension, as the extractor
// looks for it; empty when that would be the program's own name.
std::string BesidePath(const std::string& program_path);

// The threads a build uses by default: one per core this process may run on.
unsigned DefaultThreadCount();

// Writes the finished file to `path` through a temporary file in its folder,
// renamed at the end; a failure leaves nothing at `path` and no temporary
// file.  The archive's entries are checked already (CheckArchiveForStub);
// file entries get their CRC, method and flags as written.  Returns the
// offsets and the size of the file (`bytes` stays empty).  When the file
// would grow past its limit (kMaxFinishedSize: Windows does not start a
// program of 4 GiB or more), the archive goes beside it into an ordinary ZIP
// file of BesidePath(path), and the program holds the head alone.
FinishedFile WriteFinishedFile(const std::string& path, const Bytes& stub, ZipArchive& archive,
                               const StubSettings& settings, const WriteOptions& options);

// Compresses every file entry and reads every entry of an input archive into
// memory, as entries held whole (for a spanned set, which is laid out over
// its disks in memory).
void HoldEntries(ZipArchive& archive, int level, unsigned threads);

}  // namespace ondrix
