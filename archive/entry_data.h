// One entry's data, from the packed bytes a pipeline reads to the unpacked
// bytes it writes: stored data is copied, compressed data is decoded by the
// LZ decoder this object owns. File extraction, testing and sub-data all
// decode here.
#pragma once
#include <stdint.h>

#include "platform/status.h"

class DataPipeline;
class LzDecoder;
struct FileEntry;

class EntryDecoder {
public:
  EntryDecoder();
  // Frees the decoder and its window.
  ~EntryDecoder();
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // Decodes the data of entry through pipeline, which the caller has set up
  // for it (source, target, packed size, decryption), writing at most limit
  // unpacked bytes. solid: the entry continues the stream of the entry
  // decoded before it. Compressed data of an unpack version this decoder does
  // not have decodes to nothing, which the caller's CRC check then shows.
  // The decoder is made for the first compressed entry and serves every later
  // one. A failure (memory exhausted) is logged and returned.
  Status decode(DataPipeline& pipeline, const FileEntry& entry, int64_t limit, bool solid);
  // The filters of each archive get the floor of their shared work anew.
  void start_archive();
  // For an owner whose entries never continue a stream: when the last entry
  // had PPM blocks, the decoder goes with its model (up to 128 MB, which no
  // later entry needs) and is made again for the next compressed entry.
  void drop_ppm_model();

  // None until the first compressed entry, so that a run of stored entries
  // never pays for the window.
  LzDecoder* lz;

private:
  void free_decoder();
  // The filter work the entries since start_archive may still take: kept
  // here, so that a decoder made again draws on the same floor.
  int32_t shared_steps_left;
  bool last_had_ppm;
};
