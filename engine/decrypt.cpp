// Traditional ZIP decryption of entry data.
#include <cstring>

#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "format/cipher.h"

namespace {
constinit CipherKeys keys = {};
}  // namespace

void InitKeys(const char* password) { CipherInit(keys, password, static_cast<uint32_t>(std::strlen(password))); }

void ForgetPassword() {
    char*& password = extract_state.password;
    if (password) {
        WipeSecret(password, std::strlen(password));
        PlatformFree(password);
        password = nullptr;
    }
    WipeSecret(&keys, sizeof keys);
}

void DecryptBlock(uint8_t* data, uint32_t count) {
    // On a copy of the keys, which the compiler can keep in registers.
    CipherKeys k = keys;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t plain = static_cast<uint8_t>(data[i] ^ CipherStreamByte(k));
        data[i] = plain;
        CipherUpdate(k, plain);
    }
    keys = k;
}

namespace {

// Whether the password held fits the entry's encryption header: the keys
// are left ready for the entry's data.
bool PasswordFits(const uint8_t* stored) {
    const ExtractState& s = extract_state;
    uint8_t header[kEncryptionHeaderSize];
    std::memcpy(header, stored, sizeof header);
    InitKeys(s.password);
    DecryptBlock(header, sizeof header);
    return header[11] == PasswordCheckByte(s.entry.flags, s.entry.mod_time, s.entry.crc);
}

}  // namespace

Outcome AcceptPassword() {
    ExtractState& s = extract_state;
    uint8_t header[kEncryptionHeaderSize];
    bool read = false;
    for (;;) {
        if (s.password != nullptr) {
            if (!read) {
                // An entry too small for its encryption header is not a
                // valid entry: reading the header would run into the next
                // record.
                if (s.compressed_left < kEncryptionHeaderSize) {
                    return FatalMessage(KIND_DAMAGED, MSG_INVALID_HEADER);
                }
                if (PlatformRead(s.archive_file, header, sizeof header) != static_cast<int32_t>(sizeof header)) {
                    return ReadError(READ_SITE_ENCRYPTION_HEADER);
                }
                s.compressed_left -= kEncryptionHeaderSize;
                read = true;
            }
            if (PasswordFits(header)) return kContinue;
        }
        // Asked again, as long as the user gives one.
        const int message = s.password ? MSG_WRONG_PASSWORD : MSG_NO_PASSWORD;
        switch (Host().ask_password(message)) {
            case kPasswordGiven:
                break;
            case kPasswordCancelled:
                return UserCancel();
            case kPasswordFailed:
                // Reported by the prompt already.
                return Outcome{ABORT_FATAL};
            default:
                return FatalMessage(KIND_REFUSED, message);
        }
    }
}
