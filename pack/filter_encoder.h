// The writing side of filters: the byte code of the well-known programs as
// every reader recognises it, the forward transforms whose inverses the
// decoder's native routines are, the content tests that choose them, and the
// records that attach them to ranges of the stream.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "unpack/filter_vm.h"

// Byte code of the given well-known program: the program's length, its CRC-32,
// and a checksum byte that passes. Four of its bytes are solved for the CRC.
const std::vector<uint8_t>& standard_filter_code(uint32_t filter);

// Turns the relative targets of x86 calls (and, with jumps, jumps) in data
// into what the x86 routine turns back, for a block that starts file_offset
// bytes into its file. Returns false and leaves data as it was when a value
// has no such preimage (which only very large offsets can cause).
bool x86_encode(uint8_t* data, uint32_t size, uint32_t file_offset, bool jumps);

// Whether the x86 filter pays on a block: it looks like x86 machine code
// (calls whose 32-bit targets lie within 16 MB, far more often than in other
// data), and turning relative targets into absolute ones makes them repeat.
bool x86_filter_pays(const uint8_t* data, uint32_t size);

// Bytes of input filtered as one block.
constexpr uint32_t X86_FILTER_BLOCK = 0x10000;

// The inverses of the audio and image routines: data becomes the source bytes
// from which the routine, with R0 = channels (bytes per frame) or R0 = stride
// + 3 and R1 = 0, rebuilds it. size must be below the data filters' limit.
std::vector<uint8_t> audio_encode(const uint8_t* data, uint32_t size, uint32_t channels);
std::vector<uint8_t> rgb_encode(const uint8_t* data, uint32_t size, uint32_t stride);

// The inverse of the delta routine with `channels` interleaved byte columns.
std::vector<uint8_t> delta_encode(const uint8_t* data, uint32_t size, uint32_t channels);
// The record width at which a block's bytes change least from one record to
// the next, when they change little enough for the delta routine to help;
// 0 otherwise.
uint32_t delta_width_guess(const uint8_t* data, uint32_t size);

// Where a file holds uncompressed samples or pixels, found from its header:
// 8- or 16-bit PCM in a WAV file, 24-bit pixels in a BMP file.
struct MediaLayout {
  uint32_t filter = FILTER_NONE;  // FILTER_AUDIO or FILTER_RGB_IMAGE, or none
  uint64_t start = 0;             // file offset of the samples or pixels
  uint64_t end = 0;
  uint32_t register0 = 0;         // bytes per frame, or the row stride + 3
  uint32_t block = 0;             // bytes per filtered block: whole frames or rows
};
MediaLayout find_media_layout(const uint8_t* head, size_t size);

// A filter to attach to a block of the input, as the encoder plans it.
struct PlannedFilter {
  uint32_t position;  // match-finder position where the block starts
  uint32_t filter;    // a StandardFilter
  uint32_t length;
  uint32_t register0;  // R0 as the record gives it (data filters only)
};

// The decoder's filter table as the writer sees it: which well-known program
// has which definition number, the last one used and each one's last length,
// so that records send a program once and leave out what the decoder knows.
class FilterRecordWriter {
public:
  // A stream starts (or a non-solid file): the decoder holds no definitions.
  void reset();
  // The record for a block starting `start` bytes after the decoder's next
  // output position: flags byte, body length and body, as the stream carries
  // them after main symbol 257.
  std::vector<uint8_t> record(const PlannedFilter& filter, uint32_t start);

private:
  struct Definition {
    uint32_t filter;
    uint32_t last_length;
  };
  std::vector<Definition> definitions_;
  uint32_t last_ = 0;
};
