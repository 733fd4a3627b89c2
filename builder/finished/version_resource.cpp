/*
 * Builds and reads the tree of a Windows VS_VERSION_INFO resource. Each node holds a 16-bit
 * length, a value length, a type, a NUL-ended UTF-16 key, and then its value and children on
 * 32-bit boundaries. BuildVersionResource fills the fixed file information from the version
 * numbers and adds one StringFileInfo table keyed by language and code page, plus a VarFileInfo
 * Translation. Write serialises nodes recursively and fills in each length afterwards.
 * ParseVersionResource walks the same layout through ReadNodeAt and ForEachChild, checking each
 * node against its parent's end. AddVersionString checks each KEY=VALUE option and keeps the
 * strings in kVersionKeys order.
 */
#include "builder/finished/version_resource.h"

#include <algorithm>
#include <cstdio>

#include "format/unicode.h"

namespace ondrix {

namespace {

constexpr uint16_t kBinaryNode = 0;
constexpr uint16_t kTextNode = 1;
constexpr uint32_t kNodeHeaderSize = 6;  // wLength, wValueLength, wType
// Thirteen 32-bit fields.
constexpr uint32_t kFixedFileInfoSize = 13 * 4;
constexpr uint32_t kStructureVersion = 0x00010000;
constexpr uint32_t kFileFlagsMask = 0x3F;
constexpr uint32_t kFileOsNtWindows32 = 0x00040004;
constexpr uint32_t kFileTypeApplication = 1;

// UTF-8 that IsValidUtf8 accepted, as UTF-16.
std::u16string Utf16(const std::string& text) {
    std::u16string out;
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        // The lead byte alone gives the sequence length. The mask 0x7F >> length keeps its payload
        // bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. Example: C3 A9 gives (0x03 <<
        // 6) | 0x29 = U+00E9.
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t code = length == 1 ? c : c & (0x7Fu >> length);
        for (size_t i = 1; i < length && at + i < text.size(); ++i) {
            code = code << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        }
        at += length;
        // Code points above the BMP become a surrogate pair. U+1F600 leaves 0xF600 after the
        // subtraction, which gives 0xD83D and then 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

// UTF-16 as UTF-8, a lone surrogate as U+FFFD.
std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        uint32_t code = text[at];
        // A high surrogate joins with the unit after it only when that unit is a low surrogate.
        // Any other surrogate becomes U+FFFD.
        if (code >= 0xD800 && code < 0xDC00 && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
            text[at + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++at] - 0xDC00);
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// One node of the tree as every level lays it out: its length, its value's
// length (in words for text, in bytes otherwise), its type, its key with
// its NUL, the value on a 32-bit boundary, then each child on one.  The
// length counts the node up to the end of its value or last child, without
// the padding after it.
struct Node {
    std::u16string key;
    uint16_t type = kTextNode;
    uint16_t value_length = 0;
    Bytes value;
    std::vector<Node> children;
};

void Pad(Bytes& out) { out.resize(AlignUp(out.size(), 4), 0); }

void Write(const Node& node, Bytes& out) {
    // The length field is written as 0 here and filled in once the node and all its children are
    // written.
    const size_t start = out.size();
    Append16(out, 0);
    Append16(out, node.value_length);
    Append16(out, node.type);
    for (char16_t c : node.key) Append16(out, static_cast<uint16_t>(c));
    Append16(out, 0);
    // Padding is added before the value and before each child, never after the last one. This is
    // why the length leaves out trailing padding.
    Pad(out);
    AppendBytes(out, node.value);
    for (const Node& child : node.children) {
        Pad(out);
        Write(child, out);
    }
    const size_t length = out.size() - start;
    if (length > 0xFFFF) {
        throw BuildError("the version information takes " + std::to_string(length) +
                         " bytes; at most 65535 fit its length field");
    }
    WriteLe16(&out[start], static_cast<uint16_t>(length));
}

Node TextNode(const std::string& key, const std::string& value) {
    Node n;
    n.key = Utf16(key);
    const std::u16string text = Utf16(value);
    for (char16_t c : text) Append16(n.value, static_cast<uint16_t>(c));
    Append16(n.value, 0);
    // For text the value length is counted in UTF-16 units, NUL included. "1.0" gives 4 here and 8
    // bytes of value.
    n.value_length = static_cast<uint16_t>(std::min<size_t>(text.size() + 1, 0xFFFF));
    return n;
}

Node Parent(const char* key) {
    Node n;
    n.key = Utf16(key);
    return n;
}

uint32_t High(const VersionNumber& v) { return uint32_t{v[0]} << 16 | v[1]; }
uint32_t Low(const VersionNumber& v) { return uint32_t{v[2]} << 16 | v[3]; }

// A node read: where its value and children lie in the data.
struct ReadNode {
    std::u16string key;
    uint16_t type = 0;
    uint16_t value_length = 0;
    size_t value_at = 0;
    size_t value_end = 0;
    size_t children_at = 0;
    size_t end = 0;
};

bool ReadNodeAt(const Bytes& data, size_t at, size_t limit, ReadNode* n, std::string* problem) {
    if (at + kNodeHeaderSize > limit) {
        *problem = "a node runs past its parent";
        return false;
    }
    const uint16_t length = ReadLe16(&data[at]);
    n->value_length = ReadLe16(&data[at + 2]);
    n->type = ReadLe16(&data[at + 4]);
    // The length must cover at least the 6-byte header and must stay within the parent, so nothing
    // can read past it.
    if (length < kNodeHeaderSize || at + length > limit) {
        *problem = "a node's length runs past its parent";
        return false;
    }
    n->end = at + length;
    n->key.clear();
    size_t p = at + kNodeHeaderSize;
    for (;; p += 2) {
        if (p + 2 > n->end) {
            *problem = "a key runs past its node";
            return false;
        }
        const uint16_t c = ReadLe16(&data[p]);
        if (c == 0) break;
        n->key += static_cast<char16_t>(c);
    }
    // The value starts at the next 32-bit boundary after the key's NUL, but no later than the
    // node's end.
    n->value_at = std::min<size_t>(AlignUp(p + 2, 4), n->end);
    // A text value's length counts 16-bit words and a binary one counts bytes. A text value_length
    // of 4 means 8 bytes.
    const size_t value_bytes = n->type == kTextNode ? size_t{n->value_length} * 2 : n->value_length;
    if (n->value_at + value_bytes > n->end) {
        *problem = "a value runs past its node";
        return false;
    }
    n->value_end = n->value_at + value_bytes;
    n->children_at = AlignUp(n->value_end, 4);
    return true;
}

// Calls `each` for every child of `parent`; false when one is damaged.
template <typename Each>
bool ForEachChild(const Bytes& data, const ReadNode& parent, std::string* problem, Each each) {
    // Lengths leave out trailing padding, so the position is aligned again after each child before
    // the next one is read.
    for (size_t at = parent.children_at; at < parent.end; at = AlignUp(at, 4)) {
        ReadNode child;
        if (!ReadNodeAt(data, at, parent.end, &child, problem)) return false;
        if (!each(child)) return false;
        at = child.end;
    }
    return true;
}

int HexDigit(char16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseVersionNumber(const std::string& text, VersionNumber* out) {
    VersionNumber v{};
    size_t part = 0, digits = 0;
    uint32_t value = 0;
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == '.') {
            // An empty part, as in "1..2", or a fifth part is refused. Missing parts stay 0, so
            // "2.5" gives 2.5.0.0.
            if (digits == 0 || part == v.size()) return false;
            v[part++] = static_cast<uint16_t>(value);
            digits = 0;
            value = 0;
            continue;
        }
        // The five-digit limit and the 0xFFFF check refuse "70000" and keep the value from
        // overflowing.
        if (text[at] < '0' || text[at] > '9' || ++digits > 5) return false;
        value = value * 10 + static_cast<uint32_t>(text[at] - '0');
        if (value > 0xFFFF) return false;
    }
    *out = v;
    return true;
}

std::string VersionNumberText(const VersionNumber& v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

void AddVersionString(VersionInfo& info, const std::string& assignment) {
    const size_t equals = assignment.find('=');
    const std::string key = assignment.substr(0, equals);
    const auto known = std::find(kVersionKeys.begin(), kVersionKeys.end(), key);
    // Without '=', substr returns the whole text as the key, but the missing '=' is refused
    // anyway.
    if (equals == std::string::npos || known == kVersionKeys.end()) {
        std::string keys;
        for (const char* k : kVersionKeys) keys += std::string(keys.empty() ? "" : ", ") + k;
        throw UsageError("--version-info takes KEY=VALUE with KEY one of " + keys + "; not " + assignment);
    }
    const std::string value = assignment.substr(equals + 1);
    for (const auto& [k, v] : info.strings) {
        if (k == key) throw UsageError("--version-info " + key + " is given twice");
    }
    // The value is stored ending in a NUL, so a NUL inside it would cut it short.
    if (!IsValidUtf8(value.data(), static_cast<uint32_t>(value.size())) || value.find('\0') != std::string::npos) {
        throw UsageError("--version-info " + key + " is not valid UTF-8 text");
    }
    if (key == "FileVersion" || key == "ProductVersion") {
        VersionNumber number{};
        if (!ParseVersionNumber(value, &number)) {
            throw UsageError("--version-info " + key + "=" + value +
                             ": not a version a[.b[.c[.d]]], each part a number from 0 to 65535");
        }
        (key == "FileVersion" ? info.file_version : info.product_version) = number;
    }
    const auto rank = [](const std::string& k) {
        return std::find(kVersionKeys.begin(), kVersionKeys.end(), k) - kVersionKeys.begin();
    };
    // Each string is inserted before the first one with a later rank in kVersionKeys. The list
    // therefore stays in that order whatever order the options come in.
    const auto before = std::find_if(info.strings.begin(), info.strings.end(),
                                     [&](const auto& s) { return rank(s.first) > rank(key); });
    info.strings.insert(before, {key, value});
}

Bytes BuildVersionResource(const VersionInfo& info) {
    Node root = Parent("VS_VERSION_INFO");
    root.type = kBinaryNode;
    root.value_length = kFixedFileInfoSize;
    for (uint32_t field : {kFixedFileInfoSignature, kStructureVersion, High(info.file_version), Low(info.file_version),
                           High(info.product_version), Low(info.product_version), kFileFlagsMask, uint32_t{0},
                           kFileOsNtWindows32, kFileTypeApplication, uint32_t{0}, uint32_t{0}, uint32_t{0}}) {
        Append32(root.value, field);
    }
    char table_key[9];
    // Eight hex digits, language first: language 0x0409 with code page 0x04B0 gives "040904B0".
    std::snprintf(table_key, sizeof table_key, "%04X%04X", info.language, info.code_page);
    Node table = Parent(table_key);
    for (const auto& [key, value] : info.strings) table.children.push_back(TextNode(key, value));
    Node strings = Parent("StringFileInfo");
    strings.children.push_back(std::move(table));
    Node translation = Parent("Translation");
    translation.type = kBinaryNode;
    translation.value_length = 4;
    Append16(translation.value, info.language);
    Append16(translation.value, info.code_page);
    Node variables = Parent("VarFileInfo");
    variables.children.push_back(std::move(translation));
    root.children.push_back(std::move(strings));
    root.children.push_back(std::move(variables));
    Bytes out;
    Write(root, out);
    return out;
}

bool ParseVersionResource(const Bytes& data, VersionInfo* info, std::string* problem) {
    VersionInfo read;
    ReadNode root;
    if (!ReadNodeAt(data, 0, data.size(), &root, problem)) return false;
    // ReadNodeAt has already checked that the value fits inside the node, so a value_length of at
    // least 52 makes all 13 fields readable.
    if (root.key != u"VS_VERSION_INFO" || root.value_length < kFixedFileInfoSize) {
        *problem = "no VS_VERSION_INFO with its fixed file information";
        return false;
    }
    const uint8_t* fixed = &data[root.value_at];
    if (ReadLe32(fixed) != kFixedFileInfoSignature) {
        *problem = "the fixed file information's signature is not 0xFEEF04BD";
        return false;
    }
    // The first two words are the signature and the structure version. The next four hold the file
    // and product versions, high half first.
    const uint32_t words[4] = {ReadLe32(fixed + 8), ReadLe32(fixed + 12), ReadLe32(fixed + 16), ReadLe32(fixed + 20)};
    read.file_version = {uint16_t(words[0] >> 16), uint16_t(words[0]), uint16_t(words[1] >> 16), uint16_t(words[1])};
    read.product_version = {uint16_t(words[2] >> 16), uint16_t(words[2]), uint16_t(words[3] >> 16), uint16_t(words[3])};
    // Only the first table of the first StringFileInfo is read. Later blocks and tables are
    // skipped by returning true.
    bool table_read = false;
    const bool ok = ForEachChild(data, root, problem, [&](const ReadNode& block) {
        if (block.key != u"StringFileInfo" || table_read) return true;
        return ForEachChild(data, block, problem, [&](const ReadNode& table) {
            if (table_read) return true;
            table_read = true;
            uint32_t id = 0;
            // The digits are checked only after this loop, and the id is used only if they pass.
            // "040904B0" gives language 0x0409 and code page 0x04B0.
            for (char16_t c : table.key) id = id << 4 | static_cast<uint32_t>(HexDigit(c));
            if (table.key.size() != 8 ||
                std::any_of(table.key.begin(), table.key.end(), [](char16_t c) { return HexDigit(c) < 0; })) {
                *problem = "a string table's key is not eight hex digits";
                return false;
            }
            read.language = static_cast<uint16_t>(id >> 16);
            read.code_page = static_cast<uint16_t>(id);
            return ForEachChild(data, table, problem, [&](const ReadNode& s) {
                std::u16string value;
                // The string ends at its first NUL or at the value's end, whichever comes first.
                for (size_t p = s.value_at; p + 2 <= s.value_end; p += 2) {
                    const uint16_t c = ReadLe16(&data[p]);
                    if (c == 0) break;
                    value += static_cast<char16_t>(c);
                }
                read.strings.emplace_back(Utf8(s.key), Utf8(value));
                return true;
            });
        });
    });
    if (!ok) return false;
    *info = std::move(read);
    return true;
}

}  // namespace ondrix
