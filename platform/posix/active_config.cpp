// The configuration block in native builds: loaded from a finished file, or
// set directly by tests.
#include <cstdio>
#include <cstring>
#include <vector>

#include "startup/stub_config.h"

namespace {

constinit StubConfig g_config{};

}  // namespace

const StubConfig& ActiveConfig() { return g_config; }

void SetActiveConfigForTesting(const StubConfig& config) { g_config = config; }

bool LoadActiveConfigFromFile(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    // The first occurrence of the signature, as the self-check finds it.
    for (size_t p = 0; p + sizeof(StubConfig) <= bytes.size(); ++p) {
        if (std::memcmp(bytes.data() + p, kStubConfigSignature, sizeof kStubConfigSignature) == 0) {
            std::memcpy(&g_config, bytes.data() + p, sizeof(StubConfig));
            return true;
        }
    }
    return false;
}
