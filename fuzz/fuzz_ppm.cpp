// PPM blocks on their own: the input is made to start with a block header
// that builds a new model of at most 8 MB (so that the model runs out of
// memory and restarts within the inputs the fuzzer tries), then goes to the
// LZ decoder as the data of one file.
#include <memory>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "unpack/lz_decoder.h"
#include "unpack/memory_io.h"
#include "unpack/methods.h"
#include "unpack/ppm_decoder.h"

namespace {
constexpr int64_t OUTPUT_LIMIT = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::vector<uint8_t> stream(data, data + size);
  stream[0] |= PPM_BLOCK_HEADER_TOP | PPM_HEADER_NEW_MODEL;
  stream[1] &= 7;  // the model's size in MB, less one
  run_guarded([&] {
    auto decoder = std::make_unique<LzDecoder>();
    MemoryIo io;
    io.keep_output = false;
    io.set_input(stream.data(), stream.size());
    decoder->io = io.bind();
    decoder->unpacked_limit = OUTPUT_LIMIT;
    // Memory running out ends the run, as in the hosts: no fault of the decoder.
    if (decoder->decode_file(UNPACK_VERSION_PLAIN, false) != STATUS_OK) return;
    FUZZ_CHECK(io.output_size <= uint64_t(OUTPUT_LIMIT));
  });
  return 0;
}
