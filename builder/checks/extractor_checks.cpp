#include "builder/checks/extractor_checks.h"

#include <map>
#include <vector>

#include "builder/zip/zip_model.h"
#include "format/names.h"
#include "format/unicode.h"
#include "platform/posix/code_pages.h"
#include "platform/posix/windows_names.h"

namespace ondrix {

namespace {

// The rules of one name as the extractor makes it; `q` names the entry and
// the reading.
void CheckName(const ZipEntry& e, const std::string& name, const std::string& q) {
    if (name.empty()) throw BuildError("an entry has an empty name");
    if (name.size() > kMaxNameLength) {
        throw BuildError("entry name " + q + " is " + std::to_string(name.size()) + " bytes long; at most " +
                         std::to_string(kMaxNameLength) + " are allowed");
    }
    if (name.find('\0') != std::string::npos) throw BuildError("entry name " + q + " holds a NUL byte");
    if ((e.flags & kFlagUtf8) && !IsValidUtf8(name.data(), static_cast<uint32_t>(name.size()))) {
        throw BuildError("entry name " + q + " is flagged as UTF-8 but is not valid UTF-8");
    }
    uint32_t units = 0;
    const uint32_t faults = FindNameFaults(name.data(), static_cast<uint32_t>(name.size()), &units);
    // The extractor puts a name with one leading separator under the
    // destination, but other tools take it as an absolute path: the
    // builder refuses it all the same.
    if (IsSeparator(name[0]) || (faults & NAME_UNSAFE)) {
        throw BuildError("entry name " + q +
                         " is unsafe: it could lead out of the destination folder or open a device");
    }
    // What Windows cannot make as given: the extractor would stop at such
    // an entry.
    if (faults & NAME_FORBIDDEN_CHARACTER) {
        throw BuildError("entry name " + q + " holds a character Windows does not allow in file names");
    }
    if (faults & NAME_LONG_COMPONENT) {
        throw BuildError("entry name " + q + " has a component of " + std::to_string(units) +
                         " characters (UTF-16 units); Windows takes at most " + std::to_string(kMaxComponentUnits));
    }
    if (faults & NAME_DROPPED_END) {
        throw BuildError("entry name " + q + " has a component ending in a dot or a blank, which Windows drops");
    }
}

// The names of one reading: no two that Windows takes as one file, no file
// where another entry needs a folder.
void CheckFolding(const ZipArchive& archive, const std::vector<std::string>& names, const std::string& reading) {
    std::map<std::string, std::string> seen;     // folded name -> entry name
    std::map<std::string, std::string> folders;  // folded folder -> an entry inside it
    for (const std::string& name : names) {
        const std::string folded = FoldPathAsWindows(name);
        const auto [it, inserted] = seen.emplace(folded, name);
        if (!inserted) {
            throw BuildError("entries " + QuotedName(it->second) + " and " + QuotedName(name) + reading +
                             " name the same file on Windows (duplicate names are refused)");
        }
        for (size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
            folders.emplace(folded.substr(0, slash), name);
        }
    }
    // A file where another entry needs a folder of the same name: the
    // extractor would stop at the second of them.
    for (size_t i = 0; i < names.size(); ++i) {
        if (archive.entries[i].IsDirectory()) continue;
        const auto it = folders.find(FoldPathAsWindows(names[i]));
        if (it != folders.end()) {
            throw BuildError("entry " + QuotedName(names[i]) + reading + " is a file, but entry " +
                             QuotedName(it->second) + " needs a folder of that name on Windows");
        }
    }
}

}  // namespace

void CheckArchiveForStub(const ZipArchive& archive) {
    if (archive.comment.size() > kMaxField16) throw BuildError("archive comment is longer than 65535 bytes");
    for (const ZipEntry& e : archive.entries) {
        const std::string q = QuotedName(e.name);
        if (e.name_source != NAME_CODE_PAGE) CheckName(e, e.name, q);
        if (e.method == kMethodDeflate64) {
            throw BuildError("entry " + q +
                             " uses Deflate64 (compression method 9), which Windows' compressed folders write for "
                             "large archives and which cannot be extracted; recompress the archive with deflate "
                             "(method 8), for example with 7z a -tzip -mm=Deflate, or give the files themselves");
        }
        if (e.method != kMethodStored && e.method != kMethodDeflated) {
            throw BuildError("entry " + q + " uses compression method " + std::to_string(e.method) +
                             "; only stored (0) and deflated (8) can be extracted");
        }
        if (e.flags & (kFlagStrongEncryption | kFlagMaskedHeaders)) {
            throw BuildError("entry " + q + " uses strong encryption, which cannot be extracted");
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
    }
    std::vector<std::string> names;
    for (const ZipEntry& e : archive.entries) names.push_back(e.name);
    if (CountCodePageNames(archive) == 0) {
        CheckFolding(archive, names, "");
    } else {
        // A name kept in a code page is made in the OEM code page of the
        // system that runs the extractor: every rule holds in each of them
        // that reads all such names (the single-byte ones read every byte;
        // in one that does not, the names are not what the archive meant,
        // and the extractor's own rules still guard the destination).
        for (const uint32_t code_page : kOemCodePages) {
            const std::string reading = " (read in code page " + std::to_string(code_page) + ")";
            bool readable = true;
            for (size_t i = 0; i < names.size() && readable; ++i) {
                const ZipEntry& e = archive.entries[i];
                if (e.name_source == NAME_CODE_PAGE) readable = CodePageToUtf8(code_page, e.name, &names[i]);
            }
            if (!readable) continue;
            for (size_t i = 0; i < names.size(); ++i) {
                const ZipEntry& e = archive.entries[i];
                if (e.name_source == NAME_CODE_PAGE) CheckName(e, names[i], QuotedName(names[i]) + reading);
            }
            CheckFolding(archive, names, reading);
        }
    }
    TotalUncompressedSize(archive);
}

uint64_t TotalUncompressedSize(const ZipArchive& archive) {
    uint64_t total = 0;
    for (const ZipEntry& e : archive.entries) {
        if (e.uncompressed_size > UINT64_MAX - total) throw BuildError("the entries' sizes overflow 64 bits");
        total += e.uncompressed_size;
    }
    return total;
}

void CheckSpannable(const ZipArchive& archive, uint64_t encryption_room) {
    if (archive.entries.size() >= kMaxField16) {
        throw BuildError("a spanned set holds at most 65534 entries (this archive has " +
                         std::to_string(archive.entries.size()) +
                         ", which would need ZIP64 records); build one file without --span");
    }
    for (const ZipEntry& e : archive.entries) {
        // A file entry's data is at most its content (else it is stored).
        if (e.uncompressed_size >= kZip64Marker32 || e.RawSize() + encryption_room >= kZip64Marker32) {
            throw BuildError("entry " + QuotedName(e.name) +
                             " is 4 GiB or larger, which a spanned set cannot hold (it would need ZIP64 "
                             "records); build one file without --span");
        }
    }
}

}  // namespace ondrix
