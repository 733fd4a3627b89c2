// The address of a record that code touches often, from a call that hands it
// back.  On the 32-bit product every access by address costs four bytes of
// displacement and a relocation, and so does loading the address into a
// register; the call costs no relocation, and as it is "const" one call
// serves a whole function (inlined callees too), which then reaches the
// fields through a register, most of them within a byte's reach.
#pragma once

template <auto& kRecord>
[[gnu::noinline, gnu::const]] auto* AddressOf() {
    return &kRecord;
}
