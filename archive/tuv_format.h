// The container format's numbers, shared by the reader and the writer and
// nothing else: the marker, block types, flags, fixed sizes, methods and
// versions. Constants only, like unpack/lz_tables.h for the LZ stream. All
// multi-byte fields of the format are little-endian.
#pragma once
#include <stdint.h>

#include "unpack/methods.h"

// The marker that starts every archive: "Tuv!" followed by 1A 07 00. The
// module never refers to the whole array: its image lies in front of the
// appended archive and must not hold a copy that the marker search would find
// (the reader compares the first two bytes apart, block_headers.h).
constexpr int MARKER_SIZE = 7;
constexpr uint8_t ARCHIVE_MARKER[MARKER_SIZE] = {0x54, 0x75, 0x76, 0x21, 0x1A, 0x07, 0x00};

// Sizes of the fixed parts.
constexpr int BLOCK_PREFIX_SIZE = 7;   // crc, type, flags, head_size
constexpr int MAIN_HEADER_SIZE = 13;   // 14 with MAIN_ENCRYPT_VERSION
constexpr int FILE_HEADER_FIXED = 32;  // up to the name; 40 with FILE_LARGE
constexpr int MAX_HEAD_SIZE = 0xFFFF;  // head_size is 16 bits
constexpr int MAX_NAME_FIELD = 4095;   // name bytes a reader takes from a header at most

// Block types (the type byte at offset 2).
enum BlockType : uint32_t {
  BLOCK_MARKER = 0x72,
  BLOCK_MAIN = 0x73,
  BLOCK_FILE = 0x74,
  BLOCK_OLD_COMMENT = 0x75,
  BLOCK_AUTH_OLD = 0x76,
  BLOCK_OLD_SUBDATA = 0x77,
  BLOCK_RECOVERY = 0x78,
  BLOCK_AUTH = 0x79,
  BLOCK_SUBDATA = 0x7A,
  BLOCK_END = 0x7B,
};

// A 32-bit data size follows the prefix and that many data bytes follow the
// header. Writers set it on file and sub-data blocks too, whose packed size
// sits at the same place, so that a walker that does not know a block type
// can still step over its data.
constexpr uint16_t BLOCK_LONG = 0x8000;

// Main-header flags.
constexpr uint16_t MAIN_VOLUME = 0x0001;           // one volume of a set
constexpr uint16_t MAIN_OLD_COMMENT = 0x0002;      // old-form comment behind the main header
constexpr uint16_t MAIN_SOLID = 0x0008;
constexpr uint16_t MAIN_NEW_NAMING = 0x0010;       // volumes named name.partN.tuv
constexpr uint16_t MAIN_ENCRYPTED_HEADERS = 0x0080;
constexpr uint16_t MAIN_ENCRYPT_VERSION = 0x0200;  // byte 13 holds the encryption version

// File and sub-data header flags.
constexpr uint16_t FILE_SPLIT_BEFORE = 0x0001;  // continues a part of the previous volume
constexpr uint16_t FILE_SPLIT_AFTER = 0x0002;   // continues in the next volume
constexpr uint16_t FILE_ENCRYPTED = 0x0004;
constexpr uint16_t FILE_COMMENT = 0x0008;       // old file comment inside the header, not checked
constexpr uint16_t FILE_SOLID = 0x0010;
constexpr uint16_t FILE_DICTIONARY_MASK = 0x00E0;
constexpr uint16_t FILE_DICTIONARY_4MB = 0x00C0;  // the decoder's window
constexpr uint16_t FILE_DIRECTORY = 0x00E0;     // all three bits: a folder
constexpr uint16_t FILE_LARGE = 0x0100;         // 64-bit sizes
constexpr uint16_t FILE_UNICODE = 0x0200;
constexpr uint16_t FILE_SALT = 0x0400;
constexpr uint16_t FILE_VERSION = 0x0800;       // name carries a version suffix
constexpr uint16_t FILE_EXT_TIME = 0x1000;

// End-block flags.
constexpr uint16_t END_NEXT_VOLUME = 0x0001;
constexpr uint16_t END_DATA_CRC = 0x0002;
constexpr uint16_t END_RESERVED_SPACE = 0x0004;
constexpr uint16_t END_VOLUME_NUMBER = 0x0008;

// The host_os field: up to this value the attributes are Windows attribute bits.
constexpr uint8_t HOST_WINDOWS = 2;

// Methods and versions.
constexpr uint8_t METHOD_STORED = 0x30;  // 0x31 (fastest) to 0x35 (best) compress
constexpr uint8_t METHOD_BEST = 0x35;
constexpr uint8_t PLAIN_UNPACK_VERSION = UNPACK_VERSION_PLAIN;  // what an entry without the newer key derivation needs
constexpr uint8_t NEWER_KEY_VERSION = UNPACK_VERSION_NEWER_KEY;  // from this version on the key derivation keeps its input
constexpr uint8_t MAX_UNPACK_VERSION = NEWER_KEY_VERSION;
constexpr uint8_t MAX_ENCRYPT_VERSION = NEWER_KEY_VERSION;
