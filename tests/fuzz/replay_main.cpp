// Replays the fuzz target over files and folders of seeds, so that the
// corpus runs as an ordinary test without a fuzzing engine.  Every unsafe
// name of the tests, and every one Windows cannot make as given, runs too,
// each in a stored archive of its own.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/unit/unsafe_names.h"
#include "tests/unit/zip_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void RunOne(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    // Every prefix of a seed as well: truncated archives are the common
    // damage.
    for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 64) LLVMFuzzerTestOneInput(bytes.data(), cut);
}

// "first.txt", then one entry of the given name, both stored.
std::vector<uint8_t> ArchiveNaming(const char* name) {
    using namespace zipfixture;
    const Bytes first_data = {'1'};
    const std::string text = name;
    const Bytes data = !text.empty() && (text.back() == '/' || text.back() == '\\') ? Bytes{} : Bytes{'x', 'y'};
    Bytes zip;
    CentralRecord records[2] = {};
    const std::string names[2] = {"first.txt", text};
    const Bytes* contents[2] = {&first_data, &data};
    for (int i = 0; i < 2; ++i) {
        const Bytes& content = *contents[i];
        records[i].name = names[i];
        records[i].crc = Crc(content);
        records[i].compressed = records[i].uncompressed = Size32(content.size());
        records[i].local_offset = Size32(zip.size());
        AppendLocalHeader(zip, {.crc = records[i].crc,
                                .compressed = records[i].compressed,
                                .uncompressed = records[i].uncompressed,
                                .name = names[i]});
        AppendBytes(zip, content);
    }
    const uint32_t central_offset = Size32(zip.size());
    for (const CentralRecord& record : records) AppendCentralRecord(zip, record);
    AppendEndRecord(zip, {.entries_here = 2,
                          .entries = 2,
                          .central_size = Size32(zip.size()) - central_offset,
                          .central_offset = central_offset});
    return zip;
}

void RunNamed(const char* name) {
    const std::vector<uint8_t> zip = ArchiveNaming(name);
    LLVMFuzzerTestOneInput(zip.data(), zip.size());
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        // Absolute: the target changes the working folder.
        const std::filesystem::path arg = std::filesystem::absolute(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& item : std::filesystem::directory_iterator(arg)) {
                if (item.is_regular_file()) {
                    RunOne(item.path());
                    ++count;
                }
            }
        } else {
            RunOne(arg);
            ++count;
        }
    }
    for (const char* name : unsafe_names::kRefusedEverywhere) RunNamed(name);
    for (const char* name : unsafe_names::kNotMadeAsGiven) RunNamed(name);
    for (const char* name : unsafe_names::kOneLeadingSeparator) RunNamed(name);
    std::printf("replayed %zu seeds and %zu names\n", count,
                std::size(unsafe_names::kRefusedEverywhere) + std::size(unsafe_names::kNotMadeAsGiven) +
                    std::size(unsafe_names::kOneLeadingSeparator));
    return count > 0 ? 0 : 1;
}
