// Traditional PKWARE encryption of entry data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "builder/bytes.h"
#include "builder/zip/zip_model.h"
#include "format/cipher.h"

namespace ondrix {

// The extractor's cipher (format/cipher.h) seen from the writing side.
class ZipCryptoKeys {
public:
    explicit ZipCryptoKeys(const std::string& password);
    uint8_t Encrypt(uint8_t plain);
    uint8_t Decrypt(uint8_t cipher);

private:
    CipherKeys keys_;
};

// The byte the last header byte must decrypt to: the high byte of mod_time
// when the entry has a data descriptor (bit 3), otherwise of its CRC.
uint8_t CheckByteFor(const ZipEntry& entry);

// Source of the 11 random bytes of each encryption header.
using RandomSource = void (*)(uint8_t* out, size_t count);
void SystemRandom(uint8_t* out, size_t count);

// Encrypts an entry's data as it is written: first its 12-byte header (11
// random bytes and the entry's check byte, so its CRC must be known), then
// the data in as many pieces as it comes in.
class EntryEncryptor {
public:
    EntryEncryptor(const std::string& password, const ZipEntry& entry, RandomSource random);
    const uint8_t* Header() const { return header_; }
    void Encrypt(uint8_t* data, size_t size);

private:
    ZipCryptoKeys keys_;
    uint8_t header_[kEncryptionHeaderSize];
};

// Encrypts a plain file entry in place: a 12-byte header (11 random bytes and
// the check byte) before the data, bit 0 set.
void EncryptEntry(ZipEntry& entry, const std::string& password, RandomSource random = SystemRandom);

// True when `password` decrypts the entry's header to its check byte.
bool PasswordFits(const ZipEntry& entry, const std::string& password);

// Encrypts what needs it and checks what is encrypted already; returns true
// when any file entry is encrypted afterwards.  Verifies plain data first
// when `verify` is set.  Entries held in memory are encrypted here; those
// read while writing are encrypted by the writer, given the password.
bool PrepareArchive(ZipArchive& archive, const std::optional<std::string>& password, bool verify,
                    RandomSource random = SystemRandom);

}  // namespace ondrix
