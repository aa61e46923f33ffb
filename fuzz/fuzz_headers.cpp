// The block header decoder on its own: any bytes as a header of any type,
// with the names it decodes held to their buffers.
#include <initializer_list>

#include "archive/block_headers.h"
#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BlockHeader block{};
  MainHeader main_header{};
  EndHeader end_header{};
  static FileEntry* file = new FileEntry();
  static FileEntry* subdata = new FileEntry();
  file->clear();
  subdata->clear();
  DecodedHeader decoded{};
  HeaderStatus status =
      decode_block_header(data, size, {&block, &main_header, file, subdata, &end_header}, &decoded);
  if (status == HEADER_OK || status == HEADER_CRC_BAD || status == HEADER_TYPE_REPAIRED) {
    for (const FileEntry* entry : {file, subdata}) {
      FUZZ_CHECK(text_length(entry->name) < PATH_BUFFER);
      size_t wide = 0;
      while (wide < PATH_BUFFER && entry->name_w[wide]) wide++;
      FUZZ_CHECK(wide < PATH_BUFFER);
    }
  }
  return 0;
}
