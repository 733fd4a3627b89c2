// The file to open after a run and the default folder, checked against the
// archive and against where the extractor puts files.
#include "builder/checks/extractor_checks.h"

#include <string>
#include <vector>

#include "format/names.h"

namespace ondrix {

std::string StoredOpenName(const ZipArchive& archive, const std::string& name, bool from_paths) {
    for (const ZipEntry& e : archive.entries) {
        if (!e.IsDirectory() && e.name == name) return name;
    }
    // Files are stored under the name of the folder given: for the PATH
    // tree/, --open setup.exe names "tree/setup.exe", as long as only one
    // folder given holds such a file.
    std::vector<std::string> under_folders;
    if (from_paths) {
        for (const ZipEntry& e : archive.entries) {
            const size_t top = e.name.find('/');
            if (!e.IsDirectory() && top != std::string::npos && e.name.size() == top + 1 + name.size() &&
                e.name.compare(top + 1, std::string::npos, name) == 0) {
                under_folders.push_back(e.name);
            }
        }
    }
    if (under_folders.size() == 1) return under_folders[0];
    if (under_folders.size() > 1) {
        std::string all;
        for (const std::string& n : under_folders) all += (all.empty() ? "" : ", ") + QuotedName(n);
        throw UsageError("--open " + QuotedName(name) + " names more than one packed file: " + all +
                         "; give the one meant");
    }
    std::string hint;
    if (name.find('\\') != std::string::npos) hint = " (the archive separates folders with '/')";
    // A name kept in a code page is made in the code page of the system
    // that runs the extractor: no name given can be sure to match it.
    if (hint.empty() && CountCodePageNames(archive) != 0) {
        hint =
            " (names kept in a code page are made differently on each system: give --name-encoding CP so "
            "that they are stored as UTF-8)";
    }
    for (const ZipEntry& e : archive.entries) {
        if (hint.empty() && !e.IsDirectory() && e.name.size() > name.size() &&
            e.name.compare(e.name.size() - name.size(), name.size(), name) == 0 &&
            e.name[e.name.size() - name.size() - 1] == '/') {
            hint = " (the archive names it " + QuotedName(e.name) + ")";
        }
    }
    throw UsageError("--open " + QuotedName(name) + " is not one of the files being packed" + hint);
}

std::string RelativeFolderWarning(const std::string& folder) {
    const size_t n = folder.size();
    if (n == 0 || folder == "." || folder[0] == '%') return {};
    if (n >= 3 && (folder[0] | 0x20) >= 'a' && (folder[0] | 0x20) <= 'z' && folder[1] == ':' &&
        IsSeparator(folder[2])) {
        return {};
    }
    if (n >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1])) return {};
    return "--folder " + QuotedName(folder) +
           " is relative: the finished file extracts into it inside the folder it is run from; give a full path "
           "(C:\\Acme, %ProgramFiles%\\Acme) to extract to the same place wherever it is run";
}

}  // namespace ondrix
