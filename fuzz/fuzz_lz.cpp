// The LZ decoder with everything a stream can bring: table sets, filter
// records and the filters they run, PPM blocks with their escape codes. The
// first byte chooses the method and whether the rest is two files of one
// solid stream (cut in the middle); output is counted, not kept, and bounded.
#include <memory>

#include "fuzz/fuzz_host.h"
#include "unpack/lz_decoder.h"
#include "unpack/memory_io.h"
#include "unpack/methods.h"

namespace {
constexpr int64_t OUTPUT_LIMIT = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  data++, size--;
  const int method = (choice & 1) ? UNPACK_VERSION_NEWER_KEY : UNPACK_VERSION_PLAIN;
  const bool two_files = (choice & 2) != 0;
  run_guarded([&] {
    auto decoder = std::make_unique<LzDecoder>();
    MemoryIo io;
    io.keep_output = false;
    size_t first = two_files ? size / 2 : size;
    io.set_input(data, first);
    decoder->io = io.bind();
    decoder->unpacked_limit = OUTPUT_LIMIT;
    // Memory running out ends the run, as in the hosts: no fault of the decoder.
    if (decoder->decode_file(method, false) != STATUS_OK) return;
    FUZZ_CHECK(io.output_size <= uint64_t(OUTPUT_LIMIT));
    if (two_files) {
      io.clear_output();
      io.set_input(data + first, size - first);
      if (decoder->decode_file(method, true) != STATUS_OK) return;
      FUZZ_CHECK(io.output_size <= uint64_t(OUTPUT_LIMIT));
    }
  });
  return 0;
}
