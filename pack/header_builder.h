// Block headers as the archive writer lays them out: the marker, the main,
// file, sub-data, end and other blocks, their checksums, the extended-time
// field, and the salted, encrypted form that headers take when they are hidden.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/timestamp.h"

namespace pack {

constexpr uint8_t MARKER[7] = {0x54, 0x75, 0x76, 0x21, 0x1A, 0x07, 0x00};
constexpr size_t MARKER_SIZE = 7;

// Block types.
constexpr uint8_t TYPE_MAIN = 0x73;
constexpr uint8_t TYPE_FILE = 0x74;
constexpr uint8_t TYPE_OLD_COMMENT = 0x75;
constexpr uint8_t TYPE_SUBDATA = 0x7A;
constexpr uint8_t TYPE_END = 0x7B;

// Main-header flags.
constexpr uint16_t MAIN_VOLUME = 0x0001;
constexpr uint16_t MAIN_OLD_COMMENT = 0x0002;
constexpr uint16_t MAIN_SOLID = 0x0008;
constexpr uint16_t MAIN_NEW_NAMING = 0x0010;
constexpr uint16_t MAIN_ENCRYPTED_HEADERS = 0x0080;
constexpr uint16_t MAIN_ENCRYPTION_VERSION = 0x0200;

// File and sub-data flags.
constexpr uint16_t ENTRY_FROM_PREVIOUS = 0x0001;
constexpr uint16_t ENTRY_TO_NEXT = 0x0002;
constexpr uint16_t ENTRY_ENCRYPTED = 0x0004;
constexpr uint16_t ENTRY_OLD_COMMENT = 0x0008;
constexpr uint16_t ENTRY_SOLID = 0x0010;
constexpr uint16_t ENTRY_DICTIONARY_MASK = 0x00E0;
constexpr uint16_t ENTRY_DIRECTORY = 0x00E0;
constexpr uint16_t ENTRY_DICTIONARY_4MB = 0x00C0;  // the decoder's window
constexpr uint16_t ENTRY_LARGE = 0x0100;
constexpr uint16_t ENTRY_UNICODE = 0x0200;
constexpr uint16_t ENTRY_SALT = 0x0400;
constexpr uint16_t ENTRY_VERSION_SUFFIX = 0x0800;
constexpr uint16_t ENTRY_EXT_TIME = 0x1000;
// A 32-bit data size follows the common prefix. Set on file and sub-data
// blocks too, whose packed size sits at the same place, so that a walker that
// does not know a block type can still step over its data.
constexpr uint16_t LONG_BLOCK = 0x8000;

// End-block flags.
constexpr uint16_t END_NEXT_VOLUME = 0x0001;
constexpr uint16_t END_DATA_CRC = 0x0002;
constexpr uint16_t END_RESERVED = 0x0004;
constexpr uint16_t END_VOLUME_NUMBER = 0x0008;

constexpr size_t PREFIX_SIZE = 7;
constexpr size_t MAIN_HEADER_SIZE = 13;
constexpr size_t ENTRY_FIXED_SIZE = 32;
constexpr size_t SALT_BYTES = 8;
constexpr size_t MAX_HEAD_SIZE = 0xFFFF;

// System numbers of the host_os field: 2 is the one whose attributes are the
// Windows attribute bits.
constexpr uint8_t HOST_WINDOWS = 2;

// A header before and after its checksum is stored.
struct HeaderImage {
  std::vector<uint8_t> bytes;
  size_t fields_length = 0;  // end of the fields the reader parses
};

// What tests may do to a header: edit the plain bytes after the fields are
// laid out and before the checksum is computed (a changed length updates
// head_size), and store a checksum that does not match.
struct HeaderHooks {
  std::function<void(std::vector<uint8_t>& header)> edit;
  bool corrupt_crc = false;
};

struct MainHeaderFields {
  uint16_t flags = 0;
  // With MAIN_ENCRYPTION_VERSION in flags the byte follows the reserved fields.
  uint8_t encryption_version = 0;
  // The old comment form: a whole comment block that lives inside the main
  // header (MAIN_OLD_COMMENT is set by the caller).
  std::vector<uint8_t> embedded_comment;
};

// A file or sub-data header.
struct EntryHeaderFields {
  uint8_t type = TYPE_FILE;
  uint16_t flags = 0;  // ENTRY_LARGE decides whether the high size fields are written
  uint64_t pack_size = 0;
  uint64_t unp_size = 0;
  uint8_t host_os = HOST_WINDOWS;
  uint32_t file_crc = 0;
  uint32_t dos_time = 0;
  uint8_t unp_ver = 29;
  uint8_t method = 0x30;
  uint32_t attr = 0;
  std::vector<uint8_t> name;
  std::vector<uint8_t> area;  // sub-data blocks only
  bool salt_present = false;  // written when ENTRY_SALT is set
  uint8_t salt[SALT_BYTES] = {};
  std::vector<uint8_t> extended_times;  // written when ENTRY_EXT_TIME is set
  std::vector<uint8_t> tail;            // bytes behind the parsed fields
};

// The layouts. Each fills head_size; the checksum stays zero until seal_header.
// A header that cannot be described (too long for head_size, sizes that need
// the 64-bit fields without ENTRY_LARGE) gives false and a reason.
bool build_main_header(const MainHeaderFields& fields, HeaderImage* out, std::string* error);
bool build_entry_header(const EntryHeaderFields& fields, HeaderImage* out, std::string* error);
// End block: with END_DATA_CRC the 32-bit data CRC, with END_VOLUME_NUMBER the
// 16-bit volume number.
HeaderImage build_end_header(uint16_t flags, uint32_t data_crc, uint16_t volume_number);
// Any other block type. Data that follows the header (data_size > 0, or
// LONG_BLOCK in flags) is announced by a 32-bit size behind the prefix.
HeaderImage build_other_header(uint8_t type, uint16_t flags, uint32_t data_size,
                               const std::vector<uint8_t>& extra);
// The old-form comment block kept inside a main header: 13 bytes of header
// (the 16-bit text size, version, method 0x30 and the text's CRC16) and the
// text.
std::vector<uint8_t> build_old_comment_block(const std::vector<uint8_t>& text);

// How many bytes from offset 2 the reader's checksum covers for this header:
// the first 13 of a main header that holds an old comment, the parsed fields
// of an entry with ENTRY_OLD_COMMENT, otherwise everything.
size_t checked_length(const HeaderImage& header);
// Low 16 bits of the complemented CRC-32 of bytes[2 .. length).
uint16_t header_crc(const uint8_t* bytes, size_t length);
// Runs the hooks, keeps head_size in step with the length and stores the
// checksum (a wrong one when the hooks ask for it).
bool seal_header(HeaderImage* header, const HeaderHooks* hooks, std::string* error);

// Stored size of a header of this length: as is, or salt plus whole AES blocks.
size_t stored_header_size(size_t plain_size, bool encrypted);
// salt + AES-128-CBC of the header padded with zero bytes to whole blocks.
std::vector<uint8_t> encrypt_header(const std::vector<uint8_t>& plain, const uint8_t salt[SALT_BYTES],
                                    const uint8_t key[16], const uint8_t iv[16]);

// DOS date and time of a local time; years before 1980 and after 2107 are
// clamped to the range the field holds, an unset time (year 0) gives the
// first moment of 1980.
uint32_t dos_time_of(const TimeStamp& time);
// The extended-time field: a 16-bit mode word, then for every time present
// (modification, creation, access, archiving; year 0 is absent) the DOS time
// (not for the modification time, whose DOS form is in the fixed fields) and
// as many bytes of the 24-bit sub-second part as it needs, most significant
// last. An odd second is carried by the "one second more" bit.
std::vector<uint8_t> encode_extended_times(const TimeStamp& mtime, const TimeStamp& ctime,
                                           const TimeStamp& atime, const TimeStamp& arctime);
// True when the modification time has more precision than its DOS form.
bool needs_extended_mtime(const TimeStamp& mtime);

// Little-endian stores.
inline void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
inline void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back(uint8_t(x >> (8 * i)));
}
inline void store16(uint8_t* p, uint32_t x) {
  p[0] = uint8_t(x);
  p[1] = uint8_t(x >> 8);
}
inline void store32(uint8_t* p, uint32_t x) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(x >> (8 * i));
}

}  // namespace pack
