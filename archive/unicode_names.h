// The two stored forms of Unicode file names: UTF-8, and the narrow name
// followed by a packed form that rebuilds the wide name from the narrow bytes
// plus a few extra bytes per character.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/runtime.h"

// Decodes the packed form. narrow: the bytes the runs of operation 3 copy
// from (the name field, of which narrow_size bytes may be read; bytes beyond
// read as 0). packed: the bytes behind the narrow name's zero. Writes at most
// capacity units including the terminator (capacity >= 1); the output is
// always terminated. False when the output ran out of room: the name is cut.
bool decode_packed_name(const uint8_t* narrow, size_t narrow_size, const uint8_t* packed,
                        size_t packed_size, WideChar* output, size_t capacity);

// Decodes a zero-terminated UTF-8 string into at most room - 1 units and a
// terminator (room >= 1). Values above 0xFFFF become surrogate pairs; decoding
// stops, keeping what was decoded, at an invalid lead byte, a missing
// continuation byte, a value above 0x10FFFF or when the room runs out.
// Overlong forms are accepted. False when the room ran out: the name is cut.
bool decode_utf8_name(const char* utf8, WideChar* output, size_t room);
