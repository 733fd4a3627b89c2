// Fuzz target over the bytes of an archive: the walker, the decoder and the
// writer extract into a scratch folder, and nothing may appear outside it.
// Every file and folder the engine creates is checked as it is made, at any
// depth, and each input runs twice: into a destination folder named without
// and with a final separator (the program never runs without one), from a
// working folder where nothing may appear either.
// Runs under libFuzzer, or under tests/fuzz/replay_main.cpp over a corpus.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
constexpr char kPassword[] = "pw";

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

// A path the engine is about to create, resolved against the working
// folder, must lie inside `inside`; a folder may also be `inside` itself or
// one above it (the destination is made when it is missing).
void CheckCreatedInside(const char* made, const fs::path& inside, bool folder) {
    std::string path = made;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    const fs::path resolved = (fs::current_path() / fs::path(path)).lexically_normal();
    const fs::path base = inside.lexically_normal();
    const auto [end, ignored] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    const bool below = end == base.end() && resolved != base;
    const auto [up, unused] = std::mismatch(resolved.begin(), resolved.end(), base.begin(), base.end());
    const bool above_or_same = up == resolved.end();
    if (!below && !(folder && above_or_same)) Fail("created outside the destination: " + std::string(made));
}

void CheckNothingOutside(const FuzzPlace& place) {
    for (const auto& item : fs::directory_iterator(place.root)) {
        const fs::path p = item.path();
        if (p != place.archive && p != place.destination && p != place.cwd) Fail("created outside: " + p.string());
    }
    if (!fs::is_empty(place.cwd)) Fail("created in the working folder");
    for (const fs::path& folder : {place.destination, place.cwd}) {
        if (!fs::exists(folder)) continue;
        for (const auto& item : fs::recursive_directory_iterator(folder)) {
            if (item.is_symlink()) Fail("symlink made: " + item.path().string());
        }
    }
}

void RunOnce(const FuzzPlace& place, bool final_separator) {
    fs::remove_all(place.destination);
    for (const auto& item : fs::directory_iterator(place.cwd)) fs::remove_all(item.path());
    if (::chdir(place.cwd.c_str()) != 0) Fail("chdir");

    ResetEngineState();
    ResetScript();
    SetRunHost(&NativeRunHost());
    // Every output byte counts against a budget, so no input fills the disk.
    Script().write_budget = 4 << 20;
    const fs::path inside = place.destination;
    Script().fail_create = [inside](const char* path) {
        CheckCreatedInside(path, inside, false);
        return false;
    };
    Script().fail_mkdir = [inside](const char* path) {
        CheckCreatedInside(path, inside, true);
        return false;
    };
    const int64_t baseline = PlatformBytesAllocated();
    program_state.message_buffer = message_buffer;
    if (PrepareEngine().aborted()) Fail("start-up");
    std::snprintf(program_state.destination_folder, kPathRoom, "%s%s", place.destination.c_str(),
                  final_separator ? "/" : "");
    std::snprintf(program_state.module_path, kPathRoom, "%s", place.archive.c_str());
    // Held as the programs hold it, in a block that the release wipes and frees.
    extract_state.password = static_cast<char*>(PlatformAlloc(sizeof kPassword));
    if (!extract_state.password) Fail("password");
    std::memcpy(extract_state.password, kPassword, sizeof kPassword);
    StubConfig config{};
    config.archive_offset = 0;
    config.total_size = 1000;
    SetActiveConfigForTesting(config);
    extract_state.archive_file = PlatformOpenRead(place.archive.c_str(), true);
    if (extract_state.archive_file == kFileError) Fail("open");

    const int code = RunExtraction();
    if (code != ABORT_NONE && code != ABORT_CANCEL && code != ABORT_FATAL) Fail("bad run result");
    if (extract_state.output_file != kNoFile) Fail("output file left open");
    // A file over another is written under a temporary name (~ and seven
    // hexadecimal digits, .tmp) and then put in place or, when the run ends
    // first, deleted: none is left.
    for (std::string path : Script().new_files) {
        std::replace(path.begin(), path.end(), '\\', '/');
        const std::string name = fs::path(path).filename();
        if (name.size() == 12 && name[0] == '~' && name.ends_with(".tmp")) Fail("temporary file left: " + path);
    }
    if (extract_state.running != 0) Fail("still running");

    ReleaseEngine();
    if (PlatformBytesAllocated() != baseline) Fail("memory left behind");
    CheckNothingOutside(place);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzPlace& place = Place();
    {
        std::ofstream out(place.archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    RunOnce(place, false);
    RunOnce(place, true);
    return 0;
}
