#include "builder/zip/zip_from_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "format/unicode.h"

namespace ondrix {

namespace {

std::string SystemError(const std::string& what, const std::string& path) {
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

struct Walker {
    ZipArchive archive;
    std::vector<FileId>* inputs;
    std::set<std::pair<uint64_t, uint64_t>> open_folders;  // ancestors, to catch link loops

    void AddFile(const std::string& path, const std::string& name, const struct stat& st) {
        if (inputs) inputs->push_back({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), path});
        ZipEntry e;
        e.name = name;
        Describe(e, st, false);
        e.uncompressed_size = static_cast<uint64_t>(st.st_size);
        e.source = {EntrySource::Kind::kPlainFile, path, nullptr, 0, static_cast<uint64_t>(st.st_size)};
        archive.entries.push_back(std::move(e));
    }

    void AddFolder(const std::string& path, const std::string& name, const struct stat& st) {
        const std::pair<uint64_t, uint64_t> id{st.st_dev, st.st_ino};
        if (!open_folders.insert(id).second) throw BuildError(path + " links back into a folder above it");
        if (inputs) inputs->push_back({id.first, id.second, path, true});
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) throw BuildError(SystemError("open folder", path));
        std::vector<std::string> children;
        errno = 0;
        while (const dirent* d = readdir(dir)) {
            if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) children.push_back(d->d_name);
        }
        const int read_errno = errno;
        closedir(dir);
        if (read_errno != 0) {
            errno = read_errno;
            throw BuildError(SystemError("read folder", path));
        }
        std::sort(children.begin(), children.end());
        // The folder named "" is the -C folder, the archive's root.
        if (children.empty() && !name.empty()) {
            ZipEntry e;
            e.name = name + "/";
            Describe(e, st, true);
            archive.entries.push_back(std::move(e));
        }
        for (const std::string& child : children) Add(path + "/" + child, name.empty() ? child : name + "/" + child);
        open_folders.erase(id);
    }

    void Add(const std::string& path, const std::string& name) {
        // Names are stored flagged as UTF-8, which the extractor holds them
        // to; a name in another encoding would be refused there.
        if (!IsValidUtf8(name.data(), static_cast<uint32_t>(name.size()))) {
            throw BuildError("the name of " + QuotedName(path) + " is not valid UTF-8; rename it in UTF-8");
        }
        struct stat st;
        if (stat(path.c_str(), &st) != 0) throw BuildError(SystemError("read", path));
        if (S_ISREG(st.st_mode)) {
            AddFile(path, name, st);
        } else if (S_ISDIR(st.st_mode)) {
            AddFolder(path, name, st);
        } else {
            throw BuildError(path + " is neither a file nor a folder");
        }
    }

    static void Describe(ZipEntry& e, const struct stat& st, bool folder) {
        ToDosDateTime(st.st_mtime, &e.mod_date, &e.mod_time);
        e.version_made_by = (kHostUnix << 8) | kVersionDeflate;  // Unix, so other tools keep the mode bits
        e.version_needed = folder ? kVersionPlain : kVersionDeflate;
        uint32_t dos_attributes = folder ? 0x10 : 0;
        if ((st.st_mode & S_IWUSR) == 0) dos_attributes |= 0x01;
        e.external_attributes = (static_cast<uint32_t>(st.st_mode & 0xFFFF) << 16) | dos_attributes;
        if (std::any_of(e.name.begin(), e.name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            e.flags |= kFlagUtf8;
        }
    }
};

// The name a path is stored under: its last component.
std::string BaseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::string base = p.substr(p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/') + 1);
    if (base.empty() || base == "." || base == ".." || p == "/") {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) == nullptr) throw BuildError(SystemError("resolve", path));
        const std::string r = resolved;
        base = r.substr(r.find_last_of('/') + 1);
        if (base.empty()) throw BuildError("cannot store the root folder " + path + " under a name");
    }
    return base;
}

}  // namespace

void ToDosDateTime(time_t when, uint16_t* dos_date, uint16_t* dos_time) {
    struct tm t {};
    if (localtime_r(&when, &t) == nullptr || t.tm_year < 80) {
        *dos_date = (0 << 9) | (1 << 5) | 1;
        *dos_time = 0;
        return;
    }
    if (t.tm_year > 207) {
        *dos_date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *dos_time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *dos_date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    *dos_time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (std::min(t.tm_sec, 59) / 2));
}

std::string NameInFolder(const std::string& path) {
    if (path.empty()) throw UsageError("a PATH is empty");
    if (path[0] == '/') {
        throw UsageError("PATH " + QuotedName(path) + " is absolute: with -C DIR, give PATHs relative to DIR");
    }
    std::string name;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            throw UsageError("PATH " + QuotedName(path) +
                             " has a \"..\" part: with -C DIR, PATHs name files and folders inside DIR");
        }
        if (!part.empty() && part != ".") name += (name.empty() ? "" : "/") + part;
        at = end + 1;
    }
    return name;
}

ZipArchive ZipFromPaths(const std::vector<std::string>& paths, std::vector<FileId>* inputs, const std::string& folder) {
    Walker walker;
    walker.inputs = inputs;
    if (folder.empty()) {
        for (const std::string& path : paths) walker.Add(path, BaseName(path));
    } else {
        struct stat st;
        if (stat(folder.c_str(), &st) != 0) throw BuildError(SystemError("use the folder -C", folder));
        if (!S_ISDIR(st.st_mode)) throw BuildError("-C " + folder + " is not a folder");
        const std::string prefix = folder.back() == '/' ? folder : folder + "/";
        for (const std::string& path : paths) {
            const std::string name = NameInFolder(path);
            walker.Add(name.empty() ? folder : prefix + name, name);
        }
        if (walker.archive.entries.empty()) throw BuildError("nothing to pack: the folder -C " + folder + " is empty");
    }
    std::stable_sort(walker.archive.entries.begin(), walker.archive.entries.end(),
                     [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
    return std::move(walker.archive);
}

void NoteInput(const std::string& path, std::vector<FileId>& inputs) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        inputs.push_back({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), path});
    }
}

void CheckOutputIsNoInput(const std::string& output, const std::vector<FileId>& inputs) {
    // Whether it exists yet or not: once made, a build of the same paths
    // would pack it (and refuse to replace it).
    const size_t slash = output.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    struct stat parent_st;
    if (stat(parent.c_str(), &parent_st) == 0) {
        for (const FileId& id : inputs) {
            if (id.folder && id.device == static_cast<uint64_t>(parent_st.st_dev) &&
                id.inode == static_cast<uint64_t>(parent_st.st_ino)) {
                throw BuildError("the output " + output + " would lie in " + id.path +
                                 ", a folder being packed: write it outside the folders packed");
            }
        }
    }
    struct stat st;
    if (stat(output.c_str(), &st) != 0) return;
    for (const FileId& id : inputs) {
        if (id.device == static_cast<uint64_t>(st.st_dev) && id.inode == static_cast<uint64_t>(st.st_ino)) {
            throw BuildError("the output " + output + " is one of the inputs (" + id.path + ")");
        }
    }
}

}  // namespace ondrix
