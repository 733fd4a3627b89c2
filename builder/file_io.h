// Whole-file reads and the all-or-nothing write of the output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "builder/bytes.h"

namespace ondrix {

// BuildError when the file cannot be read or is larger than `limit` bytes.
Bytes ReadFile(const std::string& path, uint64_t limit = 0xFFFFFFFFull);

// Writes to a temporary file in the same folder and renames it over `path`,
// so that a failure leaves nothing at `path`.  `mode` as for chmod.
void WriteFileAtomically(const std::string& path, const Bytes& data, unsigned mode);

// Bytes read by position: a file or a buffer.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Exactly `count` bytes at `at`; BuildError when they are not there.
    virtual void ReadAt(uint64_t at, void* out, size_t count) const = 0;
    Bytes ReadRange(uint64_t at, size_t count) const {
        Bytes b(count);
        ReadAt(at, b.data(), count);
        return b;
    }
};

class BytesSource final : public ByteSource {
public:
    explicit BytesSource(const Bytes& bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    void ReadAt(uint64_t at, void* out, size_t count) const override;

private:
    const Bytes& bytes_;
};

// A regular file open for reading; BuildError when it cannot be opened or
// is larger than `limit` bytes (as for ReadFile).
class InputFile final : public ByteSource {
public:
    explicit InputFile(const std::string& path, uint64_t limit = UINT64_MAX);
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    uint64_t Size() const override { return size_; }
    void ReadAt(uint64_t at, void* out, size_t count) const override;

private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

// The output under construction: a temporary file in the output's folder,
// written mostly front to back, renamed over the output by Commit.  Until
// then a failure (or the destructor) removes it, so that nothing is left at
// the output or beside it.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    uint64_t Position() const { return position_; }
    void Append(const void* data, size_t count);
    void Append(const Bytes& b) { Append(b.data(), b.size()); }
    // Writes over bytes already written (or up to the position).
    void WriteAt(uint64_t at, const void* data, size_t count);
    void ReadAt(uint64_t at, void* out, size_t count);
    // Goes back to `position`; what follows is written anew.
    void Rewind(uint64_t position);
    // Sets the mode (as for chmod, less the umask), syncs, and renames.
    void Commit(unsigned mode);

private:
    void Flush();
    [[noreturn]] void Fail(const std::string& what);
    std::string path_, temp_;
    int fd_ = -1;
    uint64_t position_ = 0;  // where the next Append lands
    uint64_t buffered_at_ = 0;
    Bytes buffer_;
};

// The folder that holds the running program.
std::string ProgramFolder();

}  // namespace ondrix
