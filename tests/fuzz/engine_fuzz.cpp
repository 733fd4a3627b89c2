// Fuzz target over the bytes of an archive: the walker, the decoder and the
// writer extract into a scratch folder, and nothing may appear outside it.
// Runs under libFuzzer, or under tests/fuzz/replay_main.cpp over a corpus.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "builder/native_host.h"
#include "engine/engine.h"
#include "format/crc32.h"
#include "format/signatures.h"
#include "platform/platform.h"
#include "platform/posix/script.h"
#include "startup/startup.h"

namespace {

namespace fs = std::filesystem;

struct FuzzPlace {
    fs::path root;        // scratch root: holds only the archive, dest and cwd
    fs::path archive;
    fs::path destination;
    fs::path cwd;         // the working folder: relative paths would land here
};

char message_buffer[kMessageBufferSize];
std::string scratch_root;

void RemoveScratch() {
    std::error_code ignored;
    fs::remove_all(scratch_root, ignored);
}
char password[] = "pw";

const FuzzPlace& Place() {
    static const FuzzPlace place = [] {
        FuzzPlace p;
        char pattern[] = "/tmp/ondrix-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        p.root = pattern;
        scratch_root = pattern;
        std::atexit(RemoveScratch);
        p.archive = p.root / "archive.exe";
        p.destination = p.root / "dest";
        p.cwd = p.root / "cwd";
        fs::create_directories(p.cwd);
        return p;
    }();
    return place;
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "engine fuzz: %s\n", what.c_str());
    std::abort();
}

void CheckNothingOutside(const FuzzPlace& place) {
    for (const auto& item : fs::directory_iterator(place.root)) {
        const fs::path p = item.path();
        if (p != place.archive && p != place.destination && p != place.cwd) Fail("created outside: " + p.string());
    }
    if (!fs::is_empty(place.cwd)) Fail("created in the working folder");
    if (fs::exists(place.destination)) {
        for (const auto& item : fs::recursive_directory_iterator(place.destination)) {
            if (item.is_symlink()) Fail("symlink made: " + item.path().string());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzPlace& place = Place();
    fs::remove_all(place.destination);
    {
        std::ofstream out(place.archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (::chdir(place.cwd.c_str()) != 0) Fail("chdir");

    ResetEngineState();
    ResetScript();
    SetRunHost(&NativeRunHost());
    // Every output byte counts against a budget, so no input fills the disk.
    Script().write_budget = 4 << 20;
    const int64_t baseline = PlatformBytesAllocated();
    MakeCrcTable();
    BuildZipSignatures();
    program_state.message_buffer = message_buffer;
    if (!AllocateWorkBuffers() || LoadMessageTable().aborted()) Fail("start-up");
    std::snprintf(program_state.destination_folder, kPathRoom, "%s", place.destination.c_str());
    std::snprintf(program_state.module_path, kPathRoom, "%s", place.archive.c_str());
    extract_state.password = password;
    StubConfig config{};
    config.archive_offset = 0;
    config.total_size = 1000;
    SetActiveConfigForTesting(config);
    extract_state.archive_file = PlatformOpenRead(place.archive.c_str(), true);
    if (extract_state.archive_file == kFileError) Fail("open");

    const int code = RunExtraction();
    if (code != ABORT_NONE && code != ABORT_CANCEL && code != ABORT_FATAL) Fail("bad run result");
    if (extract_state.output_file != kNoFile) Fail("output file left open");
    if (extract_state.running != 0) Fail("still running");

    PlatformClose(extract_state.archive_file);
    extract_state.archive_file = kNoFile;
    FreeWorkBuffers();
    FreeMessageTable();
    if (PlatformBytesAllocated() != baseline) Fail("memory left behind");
    CheckNothingOutside(place);
    return 0;
}
