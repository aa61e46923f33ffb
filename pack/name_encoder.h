// Stored forms of entry names: the narrow name in the OEM code page, the
// whole name in UTF-8, and the narrow name followed by a zero byte and the
// packed Unicode form, which describes the UTF-16 name by reference to the
// narrow bytes at the same positions.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace pack {

enum class NameForm {
  AUTO,    // narrow for plain ASCII names, else narrow plus the packed form
  NARROW,  // the OEM code page only
  UTF8,    // the whole field in UTF-8
  PACKED,  // narrow name, zero byte, packed Unicode form
};

// Ill-formed UTF-8 becomes U+FFFD, one per maximal ill-formed part.
std::u16string utf8_to_utf16(const std::string& text);
// Lone surrogates become U+FFFD.
std::string utf16_to_utf8(const std::u16string& text);

// The name in the OEM code page: every character that converts to the OEM
// code page and back unchanged as its OEM bytes, '_' for each UTF-16 unit of
// any other (so that a single-byte code page keeps one byte per unit).
std::string narrow_oem_name(const std::u16string& name);

// The packed Unicode form of name, to be stored behind narrow and its zero
// byte: the high byte shared by most units, then groups of four operations
// led by a flag byte (2 bits each, highest first): 0 a unit below 0x100,
// 1 a unit with the shared high byte, 2 a whole unit, 3 a run of 2 to 129
// units taken from the narrow bytes at the same positions, as they are or
// shifted by a correction byte and given the shared high byte.
std::vector<uint8_t> encode_packed_name(const std::string& narrow, const std::u16string& name);

struct NameField {
  std::vector<uint8_t> bytes;
  bool unicode = false;  // the header needs its Unicode-name flag
};

NameField make_name_field(const std::u16string& name, NameForm form);

}  // namespace pack
