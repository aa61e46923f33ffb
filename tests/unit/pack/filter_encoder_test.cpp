// Filters on the writing side: the forged byte code of every well-known
// program is recognised by the decoder's preparation, the x86 transform is
// undone exactly by the decoder's routine, and the encoder attaches the x86
// filter to code, not to other data, in plain and solid streams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "pack/filter_encoder.h"
#include "pack/lz_encoder.h"
#include "pack_test_support.h"
#include "support/media_samples.h"
#include "unpack/filter_vm.h"

using namespace pack_test;

namespace {

// Code-like data: instructions of random bytes, with calls (E8) and jumps (E9)
// to a few hundred functions whose absolute addresses repeat, as in a real
// program; the x86 filter turns the relative targets back into those.
Bytes call_heavy_code(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> functions;
  for (int i = 0; i < 300; i++) functions.push_back(rng() % 0x200000);
  Bytes out;
  while (out.size() < size) {
    uint32_t kind = rng() % 10;
    if (kind < 3) {
      out.push_back(kind == 0 ? 0xE9 : 0xE8);
      uint32_t relative = functions[rng() % functions.size()] - uint32_t(out.size() + 4);
      for (int i = 0; i < 4; i++) out.push_back(uint8_t(relative >> (8 * i)));
    } else {
      static const uint8_t common[] = {0x48, 0x89, 0x8B, 0x83, 0xC3, 0x55, 0x5D, 0x0F, 0x85, 0x74};
      for (uint32_t n = 1 + rng() % 6; n > 0; n--) out.push_back(common[rng() % 10]);
    }
  }
  out.resize(size);
  return out;
}

Bytes pack_with(const Bytes& in, bool filters, BlockStats* stats = nullptr) {
  Bytes packed;
  LzEncoder encoder(LZ_LEVEL_DEFAULT);
  encoder.set_filters(filters);
  encoder.begin_file(&packed, false);
  encoder.encode(in.data(), in.size());
  encoder.end_file();
  if (stats) *stats = encoder.stats();
  return packed;
}

// The input packs with filter records, at least 10 % smaller than without
// the filters, and decodes to itself.
void expect_filters_pay(const Bytes& in) {
  BlockStats stats;
  Bytes filtered = pack_with(in, true, &stats);
  EXPECT_GT(stats.main_symbols[SYMBOL_FILTER], 0u);
  EXPECT_LT(filtered.size(), pack_with(in, false).size() * 9 / 10);
  StreamDecoder d;
  EXPECT_TRUE(d.decode(filtered, false, int64_t(in.size())) == in);
}

}  // namespace

TEST(FilterEncoder, ForgedCodeIsRecognisedAsItsProgram) {
  for (const StandardProgram& p : STANDARD_PROGRAMS) {
    const Bytes& code = standard_filter_code(p.filter);
    ASSERT_EQ(code.size(), p.length) << p.filter;
    FilterVm vm;
    FilterProgram program;
    vm.prepare_program(code.data(), uint32_t(code.size()), &program);
    ASSERT_EQ(program.command_count, 2u) << p.filter;
    EXPECT_EQ(program.commands[0].opcode, VM_STANDARD);
    EXPECT_EQ(program.commands[0].operand1.value, p.filter);
  }
}

TEST(FilterEncoder, X86TransformIsUndoneByTheRoutine) {
  Bytes code = call_heavy_code(50000, 1);
  // Targets at the edges of the converted range, and E8 in the last bytes.
  const uint32_t edges[] = {0, 0xFFFFFF, 0x1000000, 0xFFFFFFFF, 0xFF000000, 0x80000000, 0x7FFFFFFF};
  for (size_t k = 0; k < sizeof edges / sizeof edges[0]; k++) {
    size_t at = 1000 + 40 * k;
    code[at] = 0xE8;
    for (int i = 0; i < 4; i++) code[at + 1 + i] = uint8_t(edges[k] >> (8 * i));
  }
  code[code.size() - 3] = 0xE8;
  for (uint32_t offset : {0u, 1u, 0x123456u, 0x7FFFF000u, 0x80000000u, 0xFFFF0000u}) {
    for (bool jumps : {false, true}) {
      Bytes encoded = code;
      if (!x86_encode(encoded.data(), uint32_t(encoded.size()), offset, jumps)) {
        // Declined: the data is left as it was.
        EXPECT_TRUE(encoded == code) << offset;
        continue;
      }
      EXPECT_FALSE(encoded == code);
      FilterVm vm;
      vm.allocate();
      std::memcpy(vm.memory, encoded.data(), encoded.size());
      vm.registers[4] = uint32_t(encoded.size());
      vm.registers[6] = offset;
      run_standard_filter(&vm, jumps ? FILTER_X86_CALL_JUMP : FILTER_X86_CALL);
      EXPECT_TRUE(Bytes(vm.memory, vm.memory + code.size()) == code) << offset << " " << jumps;
    }
  }
  // Small offsets always have a preimage.
  Bytes encoded = code;
  EXPECT_TRUE(x86_encode(encoded.data(), uint32_t(encoded.size()), 4096, true));
}

TEST(FilterEncoder, CodeIsFilteredAndOtherDataIsNot) {
  Bytes code = call_heavy_code(600000 / SIZE_SCALE, 2);
  EXPECT_TRUE(x86_filter_pays(code.data(), 0x10000));
  expect_filters_pay(code);

  for (const Bytes& other : {text_sample(300000 / SIZE_SCALE, 3), random_bytes(300000 / SIZE_SCALE, 4)}) {
    EXPECT_FALSE(x86_filter_pays(other.data(), 0x10000));
    BlockStats none;
    pack_with(other, true, &none);
    EXPECT_EQ(none.main_symbols[SYMBOL_FILTER], 0u);
  }
}

TEST(FilterEncoder, RecordsCarryAcrossSolidFilesAndStartAnewOtherwise) {
  // Three files: the second continues the first (the program is sent once and
  // reused, positions count from each file's start), the third starts a new
  // stream and sends the program again.
  std::vector<Bytes> files = {call_heavy_code(200000, 5), call_heavy_code(150000, 6),
                              call_heavy_code(100000, 7)};
  const bool solid[] = {false, true, false};
  LzEncoder encoder(LZ_LEVEL_DEFAULT);
  std::vector<Bytes> packed(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    encoder.begin_file(&packed[i], solid[i]);
    // Odd pieces, so that blocks are not aligned with what arrives.
    for (size_t at = 0; at < files[i].size(); at += 7777)
      encoder.encode(files[i].data() + at, std::min<size_t>(7777, files[i].size() - at));
    encoder.end_file();
  }
  StreamDecoder d;
  for (size_t i = 0; i < files.size(); i++) {
    EXPECT_TRUE(d.decode(packed[i], solid[i], int64_t(files[i].size())) == files[i]) << i;
    // One definition in the decoder: the solid file reused the first one, the
    // new stream defined it afresh.
    EXPECT_EQ(d.decoder().filters.definitions.count(), 1u) << i;
  }
  EXPECT_GT(encoder.stats().main_symbols[SYMBOL_FILTER], 3u);
}

TEST(FilterEncoder, MachineBinariesRoundTrip) {
  for (const Bytes& b : machine_binaries(3, 2000000 / SIZE_SCALE)) {
    BlockStats stats;
    Bytes packed = pack_with(b, true, &stats);
    StreamDecoder d;
    EXPECT_TRUE(d.decode(packed, false, int64_t(b.size())) == b);
  }
}

namespace {

using media_samples::bmp_file;

// What the decoder's data routine makes of source bytes with the given R0:
// the bytes it writes behind the block.
Bytes data_routine(uint32_t filter, const Bytes& source, uint32_t register0) {
  FilterVm vm;
  vm.allocate();
  std::memcpy(vm.memory, source.data(), source.size());
  vm.registers[0] = register0;
  vm.registers[4] = uint32_t(source.size());
  run_standard_filter(&vm, filter);
  return Bytes(vm.memory + source.size(), vm.memory + 2 * source.size());
}

void put32(Bytes& b, uint32_t v) { media_samples::put_le(b, v, 4); }

Bytes wav_file(uint32_t frames, uint32_t seed) { return media_samples::wav_file(frames, seed); }

}  // namespace

TEST(FilterEncoder, AudioAndImageTransformsAreUndoneByTheRoutines) {
  Bytes random = random_bytes(50000, 9);
  Bytes wav = wav_file(12000, 10);
  for (const Bytes* data : {&random, &wav}) {
    for (uint32_t channels : {1u, 2u, 4u, 3u}) {
      Bytes source = audio_encode(data->data(), uint32_t(data->size()), channels);
      EXPECT_TRUE(data_routine(FILTER_AUDIO, source, channels) == *data) << channels;
    }
    for (uint32_t stride : {12u, 300u, 3000u}) {
      Bytes source = rgb_encode(data->data(), uint32_t(data->size()), stride);
      EXPECT_TRUE(data_routine(FILTER_RGB_IMAGE, source, stride + 3) == *data) << stride;
    }
  }
}

TEST(FilterEncoder, MediaLayoutsFromFileHeads) {
  Bytes wav = wav_file(1000, 11);
  MediaLayout a = find_media_layout(wav.data(), wav.size());
  EXPECT_EQ(a.filter, uint32_t(FILTER_AUDIO));
  EXPECT_EQ(a.start, 44u);
  EXPECT_EQ(a.end, 44u + 4000);
  EXPECT_EQ(a.register0, 4u);
  EXPECT_EQ(a.block % 4, 0u);
  EXPECT_LT(a.block, uint32_t(DATA_FILTER_LIMIT));

  Bytes bmp = bmp_file(101, 50);  // 303 bytes a row, padded to 304
  MediaLayout i = find_media_layout(bmp.data(), bmp.size());
  EXPECT_EQ(i.filter, uint32_t(FILTER_RGB_IMAGE));
  EXPECT_EQ(i.start, 54u);
  EXPECT_EQ(i.end, 54u + 304 * 50);
  EXPECT_EQ(i.register0, 304u + 3);
  EXPECT_EQ(i.block % 304, 0u);

  // Other sample formats and pixel depths are left alone.
  Bytes float_wav = wav;
  float_wav[20] = 3;
  EXPECT_EQ(find_media_layout(float_wav.data(), float_wav.size()).filter, uint32_t(FILTER_NONE));
  Bytes bmp32 = bmp;
  bmp32[28] = 32;
  EXPECT_EQ(find_media_layout(bmp32.data(), bmp32.size()).filter, uint32_t(FILTER_NONE));
  Bytes text = text_sample(1000, 12);
  EXPECT_EQ(find_media_layout(text.data(), text.size()).filter, uint32_t(FILTER_NONE));
  // A chunk that claims nearly 4 GB ends the walk, also where sizes are 32 bits.
  Bytes huge = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'j', 'u', 'n', 'k', 0xF8, 0xFF, 0xFF, 0xFF};
  huge.resize(64, 0);
  EXPECT_EQ(find_media_layout(huge.data(), huge.size()).filter, uint32_t(FILTER_NONE));
}

TEST(FilterEncoder, AudioAndImagesAreFilteredInTheirBlocks) {
  for (const Bytes& file : {wav_file(200000 / SIZE_SCALE, 13), bmp_file(640, 400 / SIZE_SCALE)})
    expect_filters_pay(file);
}

namespace {

// Records of 12 bytes: a counter, a slowly rising measurement and a flag word.
Bytes table_records(uint32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  uint32_t value = 100000;
  for (uint32_t i = 0; i < count; i++) {
    value += rng() % 7;
    put32(out, i);
    put32(out, value);
    put32(out, (i / 100) & 3);
  }
  return out;
}

}  // namespace

TEST(FilterEncoder, TablesOfRecordsGoThroughTheDeltaRoutine) {
  Bytes table = table_records(40000 / SIZE_SCALE, 14);
  EXPECT_EQ(delta_width_guess(table.data(), 0x10000), 12u);
  for (uint32_t channels : {1u, 3u, 12u}) {
    Bytes source = delta_encode(table.data(), 0x8000, channels);
    EXPECT_TRUE(data_routine(FILTER_DELTA, source, channels) == Bytes(table.begin(), table.begin() + 0x8000));
  }
  expect_filters_pay(table);

  Bytes text = text_sample(100000, 15), runs(100000, 'r');
  EXPECT_EQ(delta_width_guess(text.data(), uint32_t(text.size())), 0u);
  EXPECT_EQ(delta_width_guess(runs.data(), uint32_t(runs.size())), 0u);
}
