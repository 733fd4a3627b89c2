#include "builder/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ondrix {

namespace {
std::string Errno() { return std::strerror(errno); }
}  // namespace

Bytes ReadFile(const std::string& path, uint64_t limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw BuildError("cannot open " + path + ": " + Errno());
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw BuildError(path + " is not a regular file");
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        close(fd);
        throw BuildError(path + " is too large (" + std::to_string(st.st_size) + " bytes)");
    }
    Bytes data(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string message = n < 0 ? Errno() : "the file shrank while being read";
            close(fd);
            throw BuildError("cannot read " + path + ": " + message);
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return data;
}

void WriteFileAtomically(const std::string& path, const Bytes& data, unsigned mode) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = (folder == "/" ? std::string() : folder) + "/." + base + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) throw BuildError("cannot create a file in " + folder + ": " + Errno());
    auto fail = [&](const std::string& what) {
        const std::string message = what + ": " + Errno();
        close(fd);
        unlink(temp.c_str());
        throw BuildError(message);
    };
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot write " + temp);
        done += static_cast<size_t>(n);
    }
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, static_cast<mode_t>(mode & ~mask)) != 0) fail("cannot set the mode of " + temp);
    if (fsync(fd) != 0) fail("cannot write " + temp);
    if (close(fd) != 0) {
        const std::string message = "cannot write " + temp + ": " + Errno();
        unlink(temp.c_str());
        throw BuildError(message);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const std::string message = "cannot create " + path + ": " + Errno();
        unlink(temp.c_str());
        throw BuildError(message);
    }
}

std::string ProgramFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) throw BuildError("cannot find the running program through /proc/self/exe");
    std::string self(buffer, static_cast<size_t>(n));
    const size_t slash = self.find_last_of('/');
    return slash == 0 ? "/" : self.substr(0, slash);
}

}  // namespace ondrix
