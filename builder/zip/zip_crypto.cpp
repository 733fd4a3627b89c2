#include "builder/zip/zip_crypto.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace ondrix {

ZipCryptoKeys::ZipCryptoKeys(const std::string& password) {
    MakeCrcTable();
    CipherInit(keys_, password.data(), static_cast<uint32_t>(password.size()));
}

uint8_t ZipCryptoKeys::Encrypt(uint8_t plain) {
    const uint8_t cipher = plain ^ CipherStreamByte(keys_);
    CipherUpdate(keys_, plain);
    return cipher;
}

uint8_t ZipCryptoKeys::Decrypt(uint8_t cipher) {
    const uint8_t plain = cipher ^ CipherStreamByte(keys_);
    CipherUpdate(keys_, plain);
    return plain;
}

uint8_t CheckByteFor(const ZipEntry& entry) { return PasswordCheckByte(entry.flags, entry.mod_time, entry.crc); }

void SystemRandom(uint8_t* out, size_t count) {
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw BuildError("cannot open /dev/urandom for the encryption headers");
    size_t done = 0;
    while (done < count) {
        const ssize_t n = read(fd, out + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            throw BuildError("cannot read /dev/urandom for the encryption headers");
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

EntryEncryptor::EntryEncryptor(const std::string& password, const ZipEntry& entry, RandomSource random)
    : keys_(password) {
    random(header_, kEncryptionHeaderSize - 1);
    header_[kEncryptionHeaderSize - 1] = CheckByteFor(entry);
    for (uint8_t& b : header_) b = keys_.Encrypt(b);
}

void EntryEncryptor::Encrypt(uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) data[i] = keys_.Encrypt(data[i]);
}

void EncryptEntry(ZipEntry& entry, const std::string& password, RandomSource random) {
    if (entry.IsEncrypted()) return;
    EntryEncryptor encryptor(password, entry, random);
    Bytes out(encryptor.Header(), encryptor.Header() + kEncryptionHeaderSize);
    out.insert(out.end(), entry.data.begin(), entry.data.end());
    encryptor.Encrypt(out.data() + kEncryptionHeaderSize, entry.data.size());
    entry.data = std::move(out);
    entry.flags |= kFlagEncrypted;
}

bool PasswordFits(const ZipEntry& entry, const std::string& password) {
    if (entry.RawSize() < kEncryptionHeaderSize) return false;
    const Bytes header = entry.source.kind == EntrySource::Kind::kArchiveRange
                             ? entry.source.archive->ReadRange(entry.source.offset, kEncryptionHeaderSize)
                             : Bytes(entry.data.begin(), entry.data.begin() + kEncryptionHeaderSize);
    ZipCryptoKeys keys(password);
    uint8_t last = 0;
    for (const uint8_t b : header) last = keys.Decrypt(b);
    return last == CheckByteFor(entry);
}

bool PrepareArchive(ZipArchive& archive, const std::optional<std::string>& password, bool verify, RandomSource random) {
    bool encrypted = false;
    for (ZipEntry& e : archive.entries) {
        if (verify) VerifyEntryData(e);
        if (e.IsDirectory()) continue;
        if (e.IsEncrypted()) {
            if (password && !PasswordFits(e, *password)) {
                throw BuildError("entry \"" + e.name + "\" is encrypted with another password" +
                                 (IsAscii(*password) ? "" : " (or this one in another encoding than UTF-8)"));
            }
        } else if (password && e.source.kind == EntrySource::Kind::kHeld) {
            EncryptEntry(e, *password, random);
        }
        encrypted |= e.IsEncrypted() || password.has_value();
    }
    return encrypted;
}

}  // namespace ondrix
