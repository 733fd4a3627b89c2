// The configuration block in native builds: loaded from a finished file, or
// set directly by tests.
#include <cstdio>
#include <cstring>
#include <vector>

#include "format/layout.h"

namespace {

constinit StubConfig g_config{};

}  // namespace

const StubConfig& ActiveConfig() { return g_config; }

void SetActiveConfigForTesting(const StubConfig& config) { g_config = config; }

bool LoadActiveConfigFromFile(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    // The first occurrence of the signature, as the self-check finds it.  The
    // file is scanned in pieces that overlap by a block less one byte, so
    // that a block across two pieces is found whole.
    constexpr size_t kPiece = 64 * 1024;
    constexpr size_t kKeep = sizeof(StubConfig) - 1;
    std::vector<uint8_t> bytes(kPiece + kKeep);
    size_t held = 0;
    bool found = false;
    for (;;) {
        const size_t got = std::fread(bytes.data() + held, 1, kPiece, file);
        held += got;
        for (size_t p = 0; p + sizeof(StubConfig) <= held; ++p) {
            if (std::memcmp(bytes.data() + p, kStubConfigSignature, sizeof kStubConfigSignature) == 0) {
                std::memcpy(&g_config, bytes.data() + p, sizeof(StubConfig));
                found = true;
                break;
            }
        }
        if (found || got == 0) break;
        const size_t keep = held < kKeep ? held : kKeep;
        std::memmove(bytes.data(), bytes.data() + held - keep, keep);
        held = keep;
    }
    std::fclose(file);
    return found;
}
