// Block headers as the archive writer lays them out: the marker, the main,
// file, sub-data, end and other blocks, their checksums, the extended-time
// field, and the salted, encrypted form that headers take when they are hidden.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/block_headers.h"
#include "archive/tuv_format.h"
#include "crypt/key_derivation.h"
#include "platform/timestamp.h"

namespace pack {

// The format's numbers are archive/tuv_format.h, shared with the reader;
// header_checksum is the reader's too (archive/block_headers.h).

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
  // With MAIN_ENCRYPT_VERSION in flags the byte follows the reserved fields.
  uint8_t encryption_version = 0;
  // The old comment form: a whole comment block that lives inside the main
  // header (MAIN_OLD_COMMENT is set by the caller).
  std::vector<uint8_t> embedded_comment;
};

// A file or sub-data header.
struct EntryHeaderFields {
  uint8_t type = BLOCK_FILE;
  uint16_t flags = 0;  // FILE_LARGE decides whether the high size fields are written
  uint64_t pack_size = 0;
  uint64_t unp_size = 0;
  uint8_t host_os = HOST_WINDOWS;
  uint32_t file_crc = 0;
  uint32_t dos_time = 0;
  uint8_t unp_ver = PLAIN_UNPACK_VERSION;
  uint8_t method = 0x30;
  uint32_t attr = 0;
  std::vector<uint8_t> name;
  std::vector<uint8_t> area;  // sub-data blocks only
  bool salt_present = false;  // written when FILE_SALT is set
  uint8_t salt[SALT_SIZE] = {};
  std::vector<uint8_t> extended_times;  // written when FILE_EXT_TIME is set
  std::vector<uint8_t> tail;            // bytes behind the parsed fields
};

// The layouts. Each fills head_size; the checksum stays zero until seal_header.
// A header that cannot be described (too long for head_size, sizes that need
// the 64-bit fields without FILE_LARGE) gives false and a reason.
bool build_main_header(const MainHeaderFields& fields, HeaderImage* out, std::string* error);
bool build_entry_header(const EntryHeaderFields& fields, HeaderImage* out, std::string* error);
// End block: with END_DATA_CRC the 32-bit data CRC, with END_VOLUME_NUMBER the
// 16-bit volume number.
HeaderImage build_end_header(uint16_t flags, uint32_t data_crc, uint16_t volume_number);
// Any other block type. Data that follows the header (data_size > 0, or
// BLOCK_LONG in flags) is announced by a 32-bit size behind the prefix.
HeaderImage build_other_header(uint8_t type, uint16_t flags, uint32_t data_size,
                               const std::vector<uint8_t>& extra);
// The old-form comment block kept inside a main header: 13 bytes of header
// (the 16-bit text size, version, method 0x30 and the text's CRC16) and the
// text.
std::vector<uint8_t> build_old_comment_block(const std::vector<uint8_t>& text);

// How many bytes from offset 2 the reader's checksum covers for this header:
// the first 13 of a main header that holds an old comment, the parsed fields
// of an entry with FILE_COMMENT, otherwise everything.
size_t checked_length(const HeaderImage& header);
// Runs the hooks, keeps head_size in step with the length and stores the
// checksum (a wrong one when the hooks ask for it).
bool seal_header(HeaderImage* header, const HeaderHooks* hooks, std::string* error);

// Stored size of a header of this length: as is, or salt plus whole AES blocks.
size_t stored_header_size(size_t plain_size, bool encrypted);
// salt + AES-128-CBC of the header padded with zero bytes to whole blocks.
std::vector<uint8_t> encrypt_header(const std::vector<uint8_t>& plain, const uint8_t salt[SALT_SIZE],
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
