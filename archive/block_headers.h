// The block format of an archive: block types and flags, the parsed records of
// the main, file, sub-data and end blocks, the header checksum, and the
// decoding of a header's bytes into those records (bytes in, a record and a
// status out). read_header, which reads the bytes from the archive, asks for
// passwords and reports, is a member of ArchiveReader (archive_reader.h).
#pragma once
#include <stdint.h>

#include "archive/tuv_format.h"
#include "platform/runtime.h"
#include "platform/timestamp.h"

// The marker's last five bytes. The first two are compared apart from them,
// so that the module's own image, which lies in front of the appended archive,
// holds no complete copy of the marker for the search to find.
extern const uint8_t ARCHIVE_MARKER_TAIL[MARKER_SIZE - 2];
inline bool is_archive_marker(const uint8_t* bytes) {
  return bytes[0] == 0x54 && bytes[1] == 0x75 &&
         mem_equal(bytes + 2, ARCHIVE_MARKER_TAIL, MARKER_SIZE - 2);
}

// The common 7-byte prefix of every block.
struct BlockHeader {
  uint16_t crc;        // low 16 bits of the complemented CRC-32 of bytes 2 .. head_size
  uint32_t type;       // a BlockType, or any other byte value
  uint16_t flags;
  uint16_t head_size;  // the whole header in bytes, at least 7
};

struct MainHeader : BlockHeader {
  uint16_t reserved1;
  uint32_t reserved2;
  uint8_t encrypt_version;  // 0 unless MAIN_ENCRYPT_VERSION
};

// A file header (type 0x74) or a sub-data header (type 0x7A).
struct FileEntry : BlockHeader {
  uint32_t pack_size;    // low 32 bits
  uint32_t unp_size;     // low 32 bits
  uint8_t host_os;       // 0 to 2: Windows attribute bits
  uint32_t file_crc;     // of the unpacked data; of the part's packed data when split after
  uint32_t dos_time;
  uint8_t unp_ver;
  uint8_t method;        // METHOD_STORED, or 0x31..0x35 compressed
  uint16_t name_size;    // bytes in the name field
  uint32_t attr;
  uint32_t high_pack_size;
  uint32_t high_unp_size;
  char name[PATH_BUFFER];         // OEM code page, terminated
  WideChar name_w[PATH_BUFFER];   // empty without a Unicode name
  // The stored name does not fit the 1023 characters of name or name_w: what
  // they hold is only its start and must never be used as the entry's name.
  bool name_too_long;
  GrowArray<uint8_t> subdata;     // the data area of a sub-data header
  uint8_t salt[8];
  TimeStamp mtime, ctime, atime, arctime;  // year 0: absent
  uint64_t full_pack_size;
  uint64_t full_unp_size;

  FileEntry();
  // Zeroes every field and empties the names; keeps the subdata buffer's memory.
  void clear();

  bool is_directory() const { return (flags & FILE_DIRECTORY) == FILE_DIRECTORY; }
  bool split_before() const { return (flags & FILE_SPLIT_BEFORE) != 0; }
  bool split_after() const { return (flags & FILE_SPLIT_AFTER) != 0; }
  bool encrypted() const { return (flags & FILE_ENCRYPTED) != 0; }
  bool has_salt() const { return (flags & FILE_SALT) != 0; }
};

struct EndHeader : BlockHeader {
  uint32_t data_crc;        // with END_DATA_CRC
  uint16_t volume_number;   // with END_VOLUME_NUMBER
};

// The 16-bit header checksum of the bytes from offset 2 of a header to its end
// (the bytes of the crc field itself excluded): low 16 bits of the complemented
// CRC-32. header_size of 2 or less gives 0.
uint16_t header_checksum(const uint8_t* header, size_t header_size);

// The 7-byte prefix at bytes (which hold at least BLOCK_PREFIX_SIZE).
void decode_block_prefix(const uint8_t* bytes, BlockHeader* block);
// How many header bytes follow the prefix: head_size's worth, or for an
// old-form comment as many as a main header has.
size_t header_bytes_after_prefix(const BlockHeader& block);

enum HeaderStatus {
  HEADER_OK,
  HEADER_CUT_SHORT,      // fewer bytes than the prefix: nothing decoded
  HEADER_BAD_SIZE,       // head_size below the prefix size: only the prefix decoded
  HEADER_CRC_BAD,        // a header whose checksum fails, decoded all the same
  // A header whose checksum fails as it stands but holds for a file or
  // sub-data block: the type byte is damaged, and the header is decoded as
  // that type (the prefix's type says which).
  HEADER_TYPE_REPAIRED,
};

// Where decode_block_header puts what it decodes: the prefix always, and the
// record of the header's type.
struct HeaderRecords {
  BlockHeader* block;
  MainHeader* main;
  FileEntry* file;
  FileEntry* subdata;
  EndHeader* end;
};

struct DecodedHeader {
  uint32_t type;         // the block type byte
  uint64_t data_size;    // bytes of data behind the header (packed data, a long block's data)
  uint16_t header_crc;   // checksum over all size bytes
};

// Decodes the header in bytes[0 .. size) (size: the bytes that arrived;
// fields beyond them read as zero).
HeaderStatus decode_block_header(const uint8_t* bytes, size_t size, const HeaderRecords& records,
                                 DecodedHeader* decoded);
