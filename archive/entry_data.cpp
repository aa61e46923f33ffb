// Decoding one entry's data: the stored copy or the LZ decoder, with the one
// decoder kept from entry to entry.
#include "archive/entry_data.h"

#include <new>

#include "archive/block_headers.h"
#include "archive/data_pipeline.h"
#include "archive/tuv_format.h"
#include "platform/error_state.h"
#include "platform/runtime.h"
#include "platform/status.h"
#include "unpack/filter_vm.h"
#include "unpack/lz_decoder.h"
#include "unpack/methods.h"

namespace {

LzDecoder* new_decoder() {
  void* memory = heap_alloc(sizeof(LzDecoder));
  return memory ? new (memory) LzDecoder() : nullptr;
}

}  // namespace

EntryDecoder::EntryDecoder()
    : lz(nullptr), shared_steps_left(VM_SHARED_STEP_FLOOR), last_had_ppm(false) {}

EntryDecoder::~EntryDecoder() { free_decoder(); }

void EntryDecoder::free_decoder() {
  if (!lz) return;
  lz->~LzDecoder();
  heap_free(lz);
  lz = nullptr;
}

Status EntryDecoder::decode(DataPipeline& pipeline, const FileEntry& entry, int64_t limit, bool solid) {
  last_had_ppm = false;
  if (entry.method == METHOD_STORED) {
    return pipeline.copy_stored(limit);
  }
  // For a version the decoder does not have it would read nothing, so it is
  // not made for one.
  if (!decoder_knows_version(int(entry.unp_ver))) return STATUS_OK;
  if (!lz) lz = new_decoder();
  RETURN_ERROR_IF(!lz, out_of_memory());
  lz->io = pipeline.io();
  lz->unpacked_limit = limit;
  lz->shared_steps_left = shared_steps_left;
  const uint32_t ppm_blocks = lz->ppm_block_count;
  // A failure has been logged; the caller stops the run with it.
  const Status decoded = lz->decode_file(int(entry.unp_ver), solid);
  shared_steps_left = lz->shared_steps_left;
  last_had_ppm = lz->ppm_block_count != ppm_blocks;
  return decoded;
}

void EntryDecoder::start_archive() { shared_steps_left = VM_SHARED_STEP_FLOOR; }

void EntryDecoder::drop_ppm_model() {
  if (last_had_ppm) free_decoder();
  last_had_ppm = false;
}
