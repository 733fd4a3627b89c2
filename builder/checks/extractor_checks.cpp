// What the extractor can take: the checks of every entry before a finished
// file is made of an archive.
#include <algorithm>
#include <map>

#include "builder/zip/zip_model.h"
#include "format/names.h"
#include "format/unicode.h"
#include "platform/posix/windows_names.h"

namespace ondrix {

void CheckArchiveForStub(const ZipArchive& archive) {
    if (archive.entries.size() >= kMaxField16) {
        throw BuildError("too many entries (" + std::to_string(archive.entries.size()) +
                         "): more than 65534 would need ZIP64");
    }
    if (archive.comment.size() > kMaxField16) throw BuildError("archive comment is longer than 65535 bytes");
    std::map<std::string, std::string> seen;     // folded name -> entry name
    std::map<std::string, std::string> folders;  // folded folder -> an entry inside it
    for (const ZipEntry& e : archive.entries) {
        const std::string q = QuotedName(e.name);
        if (e.name.empty()) throw BuildError("an entry has an empty name");
        if (e.name.size() > kMaxNameLength) {
            throw BuildError("entry name " + q + " is " + std::to_string(e.name.size()) +
                             " bytes long; at most " + std::to_string(kMaxNameLength) + " are allowed");
        }
        if (e.name.find('\0') != std::string::npos) throw BuildError("entry name " + q + " holds a NUL byte");
        if ((e.flags & kFlagUtf8) && !IsValidUtf8(e.name.data(), static_cast<uint32_t>(e.name.size()))) {
            throw BuildError("entry name " + q + " is flagged as UTF-8 but is not valid UTF-8");
        }
        // The extractor puts a name with one leading separator under the
        // destination, but other tools take it as an absolute path: the
        // builder refuses it all the same.
        if (e.name[0] == '/' || e.name[0] == '\\' ||
            IsUnsafeEntryName(e.name.data(), static_cast<uint32_t>(e.name.size()))) {
            throw BuildError("entry name " + q +
                             " is unsafe: it could lead out of the destination folder or open a device");
        }
        // Characters Windows does not allow in file names: such an entry
        // could never be created, and the extraction would stop there.
        if (std::any_of(e.name.begin(), e.name.end(), [](char ch) {
                const unsigned char c = static_cast<unsigned char>(ch);
                return c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
            })) {
            throw BuildError("entry name " + q + " holds a character Windows does not allow in file names");
        }
        if (e.method != kMethodStored && e.method != kMethodDeflated) {
            throw BuildError("entry " + q + " uses compression method " + std::to_string(e.method) +
                             "; only stored (0) and deflated (8) can be extracted");
        }
        if (e.flags & (kFlagStrongEncryption | kFlagMaskedHeaders)) {
            throw BuildError("entry " + q + " uses strong encryption, which cannot be extracted");
        }
        if (e.RawSize() >= kZip64Marker32 || e.uncompressed_size == kZip64Marker32) {
            throw BuildError("entry " + q + " is 4 GiB or larger");
        }
        if (e.IsEncrypted() && e.RawSize() < kEncryptionHeaderSize && !e.IsDirectory()) {
            throw BuildError("encrypted entry " + q + " is shorter than its encryption header");
        }
        if (e.IsDirectory() && e.uncompressed_size != 0) {
            throw BuildError("directory entry " + q + " declares " + std::to_string(e.uncompressed_size) +
                             " bytes of content");
        }
        if (e.local_extra.size() > kMaxField16 || e.central_extra.size() > kMaxField16 ||
            e.comment.size() > kMaxField16) {
            throw BuildError("entry " + q + " has an extra field or comment longer than 65535 bytes");
        }
        const std::string folded = FoldPathAsWindows(e.name);
        const auto [it, inserted] = seen.emplace(folded, e.name);
        if (!inserted) {
            throw BuildError("entries " + QuotedName(it->second) + " and " + q +
                             " name the same file on Windows (duplicate names are refused)");
        }
        for (size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
            folders.emplace(folded.substr(0, slash), e.name);
        }
    }
    // A file where another entry needs a folder of the same name: the
    // extractor would stop at the second of them.
    for (const ZipEntry& e : archive.entries) {
        if (e.IsDirectory()) continue;
        const auto it = folders.find(FoldPathAsWindows(e.name));
        if (it != folders.end()) {
            throw BuildError("entry " + QuotedName(e.name) + " is a file, but entry " + QuotedName(it->second) +
                             " needs a folder of that name on Windows");
        }
    }
    TotalUncompressedSize(archive);
}

uint32_t TotalUncompressedSize(const ZipArchive& archive) {
    uint64_t total = 0;
    for (const ZipEntry& e : archive.entries) total += e.uncompressed_size;
    if (total > 0xFFFFFFFFull) {
        throw BuildError("the entries hold " + std::to_string(total) +
                         " bytes in all; the total must stay below 4 GiB");
    }
    return static_cast<uint32_t>(total);
}

}  // namespace ondrix
