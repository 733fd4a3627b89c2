// The few run-time routines the compiler and zlib expect, for a program that
// carries no C run-time library.  The loops are kept as loops: the compiler
// must not turn them back into calls to themselves.
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

#define ONDRIX_RUNTIME extern "C" __attribute__((used, optimize("no-tree-loop-distribute-patterns")))

ONDRIX_RUNTIME void* memcpy(void* destination, const void* source, size_t count) {
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    while (count--) *d++ = *s++;
    return destination;
}

ONDRIX_RUNTIME void* memmove(void* destination, const void* source, size_t count) {
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    if (d < s) {
        while (count--) *d++ = *s++;
    } else {
        while (count--) d[count] = s[count];
    }
    return destination;
}

ONDRIX_RUNTIME void* memset(void* destination, int value, size_t count) {
    auto* d = static_cast<unsigned char*>(destination);
    while (count--) *d++ = static_cast<unsigned char>(value);
    return destination;
}

ONDRIX_RUNTIME int memcmp(const void* a, const void* b, size_t count) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (; count; --count, ++x, ++y) {
        if (*x != *y) return *x < *y ? -1 : 1;
    }
    return 0;
}

ONDRIX_RUNTIME size_t strlen(const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

ONDRIX_RUNTIME int strcmp(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

ONDRIX_RUNTIME int strncmp(const char* a, const char* b, size_t count) {
    for (; count; --count, ++a, ++b) {
        if (*a != *b) return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
        if (!*a) return 0;
    }
    return 0;
}

ONDRIX_RUNTIME char* strchr(const char* text, int c) {
    for (;; ++text) {
        if (*text == static_cast<char>(c)) return const_cast<char*>(text);
        if (!*text) return nullptr;
    }
}

ONDRIX_RUNTIME char* strrchr(const char* text, int c) {
    const char* last = nullptr;
    for (;; ++text) {
        if (*text == static_cast<char>(c)) last = text;
        if (!*text) return const_cast<char*>(last);
    }
}

ONDRIX_RUNTIME void* memchr(const void* block, int c, size_t count) {
    const auto* p = static_cast<const unsigned char*>(block);
    for (; count; --count, ++p) {
        if (*p == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(p);
    }
    return nullptr;
}
