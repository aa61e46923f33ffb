// CRC-32 (ISO 3309 / ITU-T V.42, reflected polynomial 0xEDB88320): the checksum
// of block headers, unpacked and packed file data, filter code and message keys.
// The caller starts the running value at 0xFFFFFFFF and complements it at the end.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Builds the tables and chooses the implementation for this CPU (carry-less
// multiplication where it has it, else table lookups). Idempotent; done by the
// first crc32_update when nobody called it before, and again after a test
// has forced the portable code paths.
void crc32_init();

// Feeds size bytes into the running value and returns the new one, without any
// inversion.
uint32_t crc32_update(uint32_t crc, const void* data, size_t size);

// The byte table: entry i is the CRC register after feeding byte i into a zero
// register. Built on first use.
const uint32_t* crc32_table();
