// Replays the fuzz target over files and folders of seeds, so that the
// corpus runs as an ordinary test without a fuzzing engine.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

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
    std::printf("replayed %zu seeds\n", count);
    return count > 0 ? 0 : 1;
}
