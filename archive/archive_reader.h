// The open archive: a file object extended with the state needed to walk its
// blocks. Finds the archive inside any file (behind a self-extractor module),
// checks the main header, reads block headers one by one (block_headers.cpp),
// and offers the small navigation steps the extractor and the comment reader
// use. Comments and sub-data are in sub_data.h, volumes in volumes.h.
#pragma once
#include <stdint.h>

#include "archive/block_headers.h"
#include "archive/data_pipeline.h"
#include "archive/entry_data.h"
#include "archive/reader_options.h"
#include "crypt/key_derivation.h"
#include "platform/file.h"

// The marker is searched for in this window behind the first 7 bytes: start
// offsets 7 to MARKER_SEARCH_BUFFER - 16 of the file (a marker at 1 to 6 is not
// found).
constexpr int32_t MARKER_SEARCH_BUFFER = 0x80000;
constexpr int32_t MARKER_SEARCH_READ = MARKER_SEARCH_BUFFER - 16;
// The file object's read buffer: one system call reads the headers and
// packed data of many small files.
constexpr uint32_t ARCHIVE_READ_BUFFER = 0x10000;

class ArchiveReader : public FileHandle {
  // The default options when the constructor is given none (declared first so
  // that it is built before options refers to it).
  ReaderOptions own_options;

public:
  // options: the options in force (password of encrypted headers and
  // sub-data); none: the reader uses a default-constructed set of its own.
  explicit ArchiveReader(ReaderOptions* options = nullptr);
  ~ArchiveReader() override;

  // Opens the file (logging "Cannot open" on failure) and checks it with
  // is_archive, damaged main headers not tolerated. On failure logs "unknown
  // format or damaged", closes the file and returns false.
  bool open_archive(const char* name, const WideChar* wide = nullptr);
  // is_archive; failure logs "unknown format or damaged" and stops the run:
  // the reader's failure becomes STATUS_FATAL. Used on a volume just opened.
  bool require_archive(bool tolerate_damaged_main);
  // From the current position (0 after opening): finds the marker, reads the
  // main header and sets the archive flags, then scans the blocks in front of
  // the first file header for a "CMT" block. Afterwards the reader stands
  // behind the main header: the next read_header returns the first block after
  // it. A main header with a wrong checksum logs "archive header is corrupt"
  // and fails unless tolerated. An encryption version above 36 sets exit code 1
  // and fails silently. With encrypted headers the scan already asks for the
  // password; a wrong one closes the file while the result is still true, so
  // callers check is_open afterwards. When no main header can be read at all,
  // the walk is put at the end of the file.
  bool is_archive(bool tolerate_damaged_main);

  // Reads and checks the block at the current position, filling the record of
  // its type (block, main_header, file_entry, subdata_entry or end_header),
  // cur_block_pos, next_block_pos and last_header_crc. Returns the number of
  // header bytes read, or 0 at the end of the archive or on an error (which it
  // has reported). The file is left behind the header bytes read. With
  // encrypted headers it asks for the password when the options hold none;
  // a wrong password logs message 112 and closes the archive.
  int32_t read_header();
  // Moves the file to next_block_pos (to the end of the file when the system
  // refuses a position that far out; the next read_header then reports the
  // archive as cut short). Nothing on a closed file.
  void seek_to_next();
  // Reads headers until a block of the type is current; 0 when the archive
  // ends first (an end block ends the search unless it is the type searched).
  // Gives the host's message pump a turn every 128 blocks.
  int32_t search_block(uint32_t type);
  // Reads headers until a sub-data block with exactly this name is current;
  // 0 at the end or at an end block.
  int32_t search_sub_block(const char* name);

  bool is_open() const { return handle != INVALID_FILE_HANDLE; }

  // ---- state --------------------------------------------------------------
  ReaderOptions& options;
  CryptKey header_decryptor;    // decrypts block headers when encrypted_headers
  uint8_t header_salt[8];       // salt in front of the last encrypted header
  DataPipeline subdata_pipeline;  // decodes comments and sub-data (sub_data.h)
  // Decodes the compressed sub-data blocks of the archive, one after the
  // other in the same window; their filters share one floor of work.
  EntryDecoder subdata_decoder;
  uint8_t marker[MARKER_SIZE];  // the marker bytes last read

  uint32_t current_block_type;  // type of the last block header read
  BlockHeader block;            // prefix of the last block header read
  MainHeader main_header;       // before any is read: zero, type 0x73, size 13
  FileEntry file_entry;         // the last file header read
  FileEntry subdata_entry;      // the last sub-data header read
  EndHeader end_header;         // the last end block read

  int64_t cur_block_pos;   // where the current block header starts
  int64_t next_block_pos;  // the block after it (header plus data)
  uint32_t sfx_size;       // offset of the marker; 0 when the file starts with it
  bool solid;              // main flag 0x0008
  bool has_comment;        // main flag 0x0002, or a "CMT" block before the first file
  bool encrypted_headers;  // main flag 0x0080
  bool broken_header;      // a damaged header has been reported; never cleared
  uint16_t last_header_crc;  // checksum read_header computed over the last header

  // The bytes of the last header read (reused from call to call).
  GrowArray<uint8_t> header_buffer;

private:
  bool find_marker();
  // A header whose checksum fails: marks the archive damaged (exit code 3) and
  // reports the block's offset, and its entry's name where it has one.
  void report_damaged_header();
  int64_t damage_reported_at;  // offset of the last damaged header reported
  // True when the count bytes in front of the file position are all zero.
  bool zeros_in_front(int count);
};

// A file position to come back to. Restoring seeks back only when the file has
// not been closed (and perhaps reopened on another volume) since saving.
class SavedPosition {
public:
  explicit SavedPosition(FileHandle& file);
  void restore();

  FileHandle& file;
  int64_t position;      // -1 when the file was not open
  uint32_t close_count;
};
