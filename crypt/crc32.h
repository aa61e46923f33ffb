// CRC-32 (ISO 3309 / ITU-T V.42, reflected polynomial 0xEDB88320): the checksum
// of block headers, unpacked and packed file data, filter code and message keys.
// The caller starts the running value at 0xFFFFFFFF and complements it at the end.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Entry i is the CRC register after feeding byte i into a zero register. Entry 1
// is zero until the table is built.
extern uint32_t crc_table[256];

// Builds crc_table (and the wider tables of the portable fast loop). Idempotent.
void crc32_init();

// Feeds size bytes into the running value and returns the new one, without any
// inversion. Builds the tables first if entry 1 of crc_table is zero.
uint32_t crc32_update(uint32_t crc, const void* data, size_t size);
