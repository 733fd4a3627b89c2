#include "builder/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ondrix {

namespace {
std::string Errno() { return std::strerror(errno); }

// A regular file of at most `limit` bytes, open for reading; BuildError
// otherwise.
int OpenRegularFile(const std::string& path, uint64_t limit, uint64_t* size) {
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
    *size = static_cast<uint64_t>(st.st_size);
    return fd;
}
}  // namespace

Bytes ReadFile(const std::string& path, uint64_t limit) {
    uint64_t size = 0;
    const int fd = OpenRegularFile(path, limit, &size);
    Bytes data(static_cast<size_t>(size));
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

void BytesSource::ReadAt(uint64_t at, void* out, size_t count) const {
    if (at > bytes_.size() || count > bytes_.size() - at) throw BuildError("unexpected end of data");
    if (count != 0) std::memcpy(out, bytes_.data() + at, count);
}

InputFile::InputFile(const std::string& path, uint64_t limit) : path_(path) {
    fd_ = OpenRegularFile(path, limit, &size_);
}

InputFile::~InputFile() { close(fd_); }

void InputFile::ReadAt(uint64_t at, void* out, size_t count) const {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd_, static_cast<uint8_t*>(out) + done, count - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw BuildError("cannot read " + path_ + ": " + Errno());
        if (n == 0) throw BuildError("cannot read " + path_ + ": the file shrank while being read");
        done += static_cast<size_t>(n);
    }
}

namespace {
constexpr size_t kOutputBuffer = 1 << 20;
}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    temp_ = (folder == "/" ? std::string() : folder) + "/." + base + ".XXXXXX";
    fd_ = mkstemp(temp_.data());
    if (fd_ < 0) throw BuildError("cannot create a file in " + folder + ": " + Errno());
    buffer_.reserve(kOutputBuffer);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        close(fd_);
        unlink(temp_.c_str());
    }
}

void OutputFile::Fail(const std::string& what) {
    const std::string message = what + ": " + Errno();
    close(fd_);
    fd_ = -1;
    unlink(temp_.c_str());
    throw BuildError(message);
}

void OutputFile::Flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n =
            pwrite(fd_, buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(buffered_at_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            Fail("cannot write " + temp_);
        }
        done += static_cast<size_t>(n);
    }
    buffer_.clear();
    buffered_at_ = position_;
}

void OutputFile::Append(const void* data, size_t count) {
    if (fd_ < 0) throw BuildError("internal error: the output is closed");
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        if (buffer_.size() == kOutputBuffer) Flush();
        const size_t take = std::min(count, kOutputBuffer - buffer_.size());
        buffer_.insert(buffer_.end(), p, p + take);
        position_ += take;
        p += take;
        count -= take;
    }
}

void OutputFile::WriteAt(uint64_t at, const void* data, size_t count) {
    Flush();
    const uint64_t end = position_;
    const uint64_t from = buffered_at_;
    buffered_at_ = at;
    buffer_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
    Flush();
    position_ = end;
    buffered_at_ = from;
}

void OutputFile::ReadAt(uint64_t at, void* out, size_t count) {
    Flush();
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd_, static_cast<uint8_t*>(out) + done, count - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("cannot read back " + temp_);
        done += static_cast<size_t>(n);
    }
}

void OutputFile::Rewind(uint64_t position) {
    Flush();
    if (ftruncate(fd_, static_cast<off_t>(position)) != 0) Fail("cannot write " + temp_);
    position_ = buffered_at_ = position;
}

void OutputFile::Commit(unsigned mode) {
    Flush();
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, static_cast<mode_t>(mode & ~mask)) != 0) Fail("cannot set the mode of " + temp_);
    if (fsync(fd_) != 0) Fail("cannot write " + temp_);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        const std::string message = "cannot write " + temp_ + ": " + Errno();
        unlink(temp_.c_str());
        throw BuildError(message);
    }
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
        const std::string message = "cannot create " + path_ + ": " + Errno();
        unlink(temp_.c_str());
        throw BuildError(message);
    }
}

void WriteFileAtomically(const std::string& path, const Bytes& data, unsigned mode) {
    OutputFile out(path);
    out.Append(data);
    out.Commit(mode);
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
