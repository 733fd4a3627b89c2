// CRC-32 of ZIP (reflected polynomial 0xEDB88320): one table, one running
// register.  Callers preset the register to 0xFFFFFFFF and complement it at
// the end.
#pragma once

#include <cstdint>

extern uint32_t CrcTable[256];
extern uint32_t CrcRegister;

void MakeCrcTable();
void Crc32Update(const uint8_t* data, uint32_t length);
