// Filter records in hand-built LZ streams: new and reused programs, the last
// filter, inherited lengths, the 258 offset, registers and global data,
// chained filters, blocks across the window's end and in its next turn,
// solid continuation, and damaged or hostile records. Expected outputs are
// worked out here from the literals written and what each filter does.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "stream_builder.h"
#include "unpack/lz_decoder.h"
#include "unpack/memory_io.h"
#include "filter_record_writer.h"
#include "vm_assembler.h"

using namespace stream_builder;
using namespace vm_assembler;
using filter_record_writer::looping_program;
using filter_record_writer::Record;
using filter_record_writer::write_record;

namespace {

constexpr int64_t NO_LIMIT = INT64_MAX / 2;

// Adds R5 + 1 (the definition's reuse count plus one) to every byte of the
// block; the result is the block itself.
Bytes add_program() {
  Program p;
  p.cmd(MOV, R(1), R(5))          // 0
      .cmd(INC, R(1))             // 1
      .cmd(MOV, R(0), I(0))       // 2
      .cmd(CMP, R(0), R(4))       // 3
      .cmd(JAE, I(256 + 100))     // 4
      .byte_cmd(ADD, M(0), R(1))  // 5
      .cmd(INC, R(0))             // 6
      .cmd(JMP, I(256 + 3));      // 7
  return p.bytes();
}

// Replaces the block's first byte with the first byte of the record's
// global data.
Bytes global_byte_program() {
  Program p;
  p.byte_cmd(MOV, A(0), A(VM_GLOBAL_ADDRESS + VM_FIXED_GLOBALS));
  return p.bytes();
}

Bytes runaway_program() {
  Program p;
  p.cmd(JMP, I(0));
  return p.bytes();
}

Bytes delta_code() { return forge_code(29, 0x0E06077D); }
Bytes x86_code() { return forge_code(53, 0xAD576887); }

Bytes bytes_of(const char* text) { return Bytes(text, text + strlen(text)); }

Bytes plus(Bytes b, int add) {
  for (uint8_t& c : b) c = uint8_t(c + add);
  return b;
}

Bytes negative_sums(const Bytes& b) {
  Bytes out;
  uint8_t prev = 0;
  for (uint8_t c : b) out.push_back(prev = uint8_t(prev - c));
  return out;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

class FilterRecordsTest : public ::testing::Test {
protected:
  LzDecoder decoder;
  MemoryIo io;

  Bytes run(const Bytes& packed, bool solid = false) {
    io.set_input(packed.data(), packed.size());
    io.clear_output();
    decoder.io = io.bind();
    decoder.unpacked_limit = NO_LIMIT;
    EXPECT_EQ(decoder.decode_file(29, solid), STATUS_OK);
    return Bytes(io.output.data(), io.output.data() + io.output.count());
  }
};

StreamWriter flat_stream() {
  StreamWriter s;
  s.header(flat_lengths());
  return s;
}

void literals(StreamWriter& s, Bytes& model, const Bytes& b) {
  for (uint8_t c : b) s.literal(c);
  append(model, b);
}

// Output up to `total` bytes: one literal, then matches of distance 1.
void fill_to(StreamWriter& s, Bytes& model, size_t total, uint8_t byte = 'x') {
  s.literal(byte);
  model.push_back(byte);
  while (model.size() < total) {
    size_t left = total - model.size();
    uint32_t length = uint32_t(left > 258 ? 258 : left);
    if (length < 3) {
      s.literal(byte);
      model.push_back(byte);
      continue;
    }
    s.long_match(length, 1);
    model.insert(model.end(), length, byte);
  }
}

}  // namespace

TEST_F(FilterRecordsTest, NewReusedAndLastFilterWithInheritedLength) {
  StreamWriter s = flat_stream();
  Bytes want;
  literals(s, want, bytes_of("abcdefgh"));
  write_record(s, {.number = 1, .length = 4, .code = add_program()});  // new, reused 0 times
  append(want, plus(bytes_of("ABCD"), 1));
  for (char c : std::string("ABCD")) s.literal(uint8_t(c));
  literals(s, want, bytes_of("wxyz"));
  write_record(s, {.number = 1, .start = 2, .length = 3});  // reused once: adds 2
  for (char c : std::string("0123456")) s.literal(uint8_t(c));
  append(want, bytes_of("01"));
  append(want, plus(bytes_of("234"), 2));
  append(want, bytes_of("56"));
  write_record(s, {});  // the last filter, its last length: adds 3 to three bytes
  for (char c : std::string("pqrs")) s.literal(uint8_t(c));
  append(want, plus(bytes_of("pqr"), 3));
  append(want, bytes_of("s"));
  s.end_file();
  EXPECT_EQ(run(s.finish()), want);
  EXPECT_EQ(decoder.written_count, int64_t(want.size()));
}

TEST_F(FilterRecordsTest, StartOffsetRegistersAndGlobalData) {
  StreamWriter s = flat_stream();
  Bytes want;
  // Delta with one channel (R0 from the record) on a block 258 + 2 ahead.
  write_record(s, {.number = 1, .start = 2, .start_258 = true, .length = 5,
                   .registers = {{0, 1}}, .code = delta_code()});
  Bytes before(260, 'b');
  literals(s, want, before);
  Bytes block = {1, 1, 1, 5, 250};
  for (uint8_t c : block) s.literal(c);
  append(want, negative_sums(block));
  // A program that reads the record's global data.
  write_record(s, {.number = 2, .length = 3, .code = global_byte_program(), .global_size = 2,
                   .global = {'G', 'H'}});
  for (char c : std::string("xyz")) s.literal(uint8_t(c));
  append(want, bytes_of("Gyz"));
  s.end_file();
  EXPECT_EQ(run(s.finish()), want);
}

// Records and a program of their own written out bit by bit, run through
// the flush: the 7-byte program xor.b [R0], 0x5A; ret (padded with nops)
// turns 0x1B into 0x41. The second record also gives R0, which moves the
// code off the byte grid.
TEST_F(FilterRecordsTest, HandWrittenRecordsWithAProgramOfTheirOwn) {
  StreamWriter s = flat_stream();
  s.literals("ab");
  s.main(257);
  s.bits(0x80 | 0x20 | 6, 8);  // a number, a length; the body length is 7 + the next byte
  s.bits(10 - 7, 8);
  for (uint8_t b : {0x04,    // 00 0001 | 00        definition 1; the start ...
                    0x00,    // 0000 | 0000         ... 0; the length ...
                    0x47,    // 01 | 00 0111        ... 1; the code length: 7
                    0xE2, 0x43, 0x40, 0x5A, 0xBB, 0xFF, 0xFF})
    s.bits(b, 8);
  s.literal(0x1B);
  s.literals("cd");
  s.main(257);
  s.bits(0x80 | 0x20 | 0x10 | 6, 8);  // a number, a length, registers
  s.bits(12 - 7, 8);
  for (uint8_t b : {0x08,    // 00 0010 | 00        definition 2; the start ...
                    0x00,    // 0000 | 0000         ... 0; the length ...
                    0x80,    // 10 | 000000         ... 2; the register mask ...
                    0x82,    // 1 | 00 0001 | 0     ... R0 only (its last bit); R0 = 1; the code length ...
                    0x3F,    // 00111 | 111         ... 7; the code: E2 ...
                    0x12,    // 00010 | 010         ... E2; 43 ...
                    0x1A,    // 00011 | 010         ... 43; 40 ...
                    0x02,    // 00000 | 010         ... 40; 5A ...
                    0xD5,    // 11010 | 101         ... 5A; BB ...
                    0xDF,    // 11011 | 111         ... BB; FF ...
                    0xFF,    // 11111 | 111         ... FF; FF ...
                    0xF8})   // 11111 | 000         ... FF; padding
    s.bits(b, 8);
  s.literal(0x1B);
  s.literal(0x1B);
  s.literals("ef");
  s.end_file();
  EXPECT_EQ(run(s.finish()), Bytes({'a', 'b', 0x41, 'c', 'd', 0x1B, 0x41, 'e', 'f'}));
  EXPECT_EQ(decoder.filter_run_count, 2u);
}

TEST_F(FilterRecordsTest, ChainedFiltersOnOneBlock) {
  StreamWriter s = flat_stream();
  Bytes want;
  literals(s, want, bytes_of("head"));
  write_record(s, {.number = 1, .length = 6, .code = add_program()});
  write_record(s, {.number = 2, .length = 6, .registers = {{0, 1}}, .code = delta_code()});
  Bytes block = bytes_of("filter");
  for (uint8_t c : block) s.literal(c);
  append(want, negative_sums(plus(block, 1)));
  literals(s, want, bytes_of("tail"));
  s.end_file();
  EXPECT_EQ(run(s.finish()), want);
}

TEST_F(FilterRecordsTest, BlockAcrossTheWindowEnd) {
  StreamWriter s = flat_stream();
  Bytes want;
  fill_to(s, want, WINDOW_SIZE - 10);
  write_record(s, {.number = 1, .length = 20, .code = add_program()});
  Bytes block;
  for (int i = 0; i < 20; i++) block.push_back(uint8_t('a' + i));
  for (uint8_t c : block) s.literal(c);
  append(want, plus(block, 1));
  literals(s, want, bytes_of("after"));
  s.end_file();
  Bytes out = run(s.finish());
  ASSERT_EQ(out.size(), want.size());
  EXPECT_TRUE(out == want);
}

// A block whose start lies beyond the unflushed part counted from write_pos
// belongs to the window's next turn: the flush before the turn leaves the
// same positions of this turn alone.
TEST_F(FilterRecordsTest, BlockInTheWindowsNextTurn) {
  StreamWriter s = flat_stream();
  Bytes want;
  literals(s, want, bytes_of("0123456789abcdefghij"));  // window positions 0..19
  // Start 10 of the next turn: 20 + s = 0x400000 + 10.
  write_record(s, {.number = 1, .start = WINDOW_SIZE - 10, .length = 5, .code = add_program()});
  fill_to(s, want, WINDOW_SIZE + 30, 'y');
  s.end_file();
  for (size_t i = WINDOW_SIZE + 10; i < WINDOW_SIZE + 15; i++) want[i] = uint8_t(want[i] + 1);
  Bytes out = run(s.finish());
  ASSERT_EQ(out.size(), want.size());
  EXPECT_TRUE(out == want);
  EXPECT_EQ(Bytes(out.begin() + 10, out.begin() + 15), bytes_of("abcde"));
}

TEST_F(FilterRecordsTest, DefinitionsAndPositionsCarryIntoTheNextSolidFile) {
  // File 1 defines the x86 call filter on 16 bytes.
  StreamWriter first = flat_stream();
  write_record(first, {.number = 1, .length = 16, .code = x86_code()});
  Bytes calls = {0xE8, 0, 0, 0, 0, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
  for (uint8_t c : calls) first.literal(c);
  first.end_file();
  Bytes want_first = calls;
  // Address 0 at position 1 of the file: 0 - 1.
  want_first[1] = 0xFF, want_first[2] = 0xFF, want_first[3] = 0xFF, want_first[4] = 0xFF;
  EXPECT_EQ(run(first.finish()), want_first);

  // File 2 reuses it as the last filter with its length, 100 bytes into the
  // file: positions count from the start of this file.
  StreamWriter second;
  second.set_tables(flat_lengths());
  Bytes want;
  literals(second, want, Bytes(100, 'p'));
  write_record(second, {});
  for (uint8_t c : calls) second.literal(c);
  Bytes converted = calls;
  uint32_t v = 0 - 101u;
  for (int i = 0; i < 4; i++) converted[1 + i] = uint8_t(v >> (8 * i));
  append(want, converted);
  second.end_file();
  EXPECT_EQ(run(second.finish(), true), want);

  // A non-solid file starts without definitions: number 2 is out of range
  // and ends the file's data.
  StreamWriter fresh = flat_stream();
  fresh.literals("ok");
  write_record(fresh, {.number = 2, .length = 4});
  fresh.literals("lost");
  fresh.end_file();
  EXPECT_EQ(run(fresh.finish()), bytes_of("ok"));
}

TEST_F(FilterRecordsTest, NumberZeroStartsTheDefinitionsAnew) {
  StreamWriter s = flat_stream();
  Bytes want;
  write_record(s, {.number = 1, .length = 3, .code = add_program()});
  for (char c : std::string("abc")) s.literal(uint8_t(c));
  append(want, bytes_of("abc"));
  // Number 0 drops definition 1 with the filter still waiting for its flush,
  // and defines the delta filter as number 1.
  write_record(s, {.number = 0, .length = 3, .registers = {{0, 1}}, .code = delta_code()});
  Bytes block = {1, 1, 1};
  for (uint8_t c : block) s.literal(c);
  append(want, negative_sums(block));
  write_record(s, {.number = 1, .registers = {{0, 1}}});
  for (uint8_t c : block) s.literal(c);
  append(want, negative_sums(block));
  s.end_file();
  EXPECT_EQ(run(s.finish()), want);
}

// Each damaged or hostile record ends the file's data where it stands (or,
// for a program that never ends, leaves its block as it was): nothing
// crashes or hangs, and what came before is output.
TEST_F(FilterRecordsTest, DamagedAndHostileRecords) {
  struct Case {
    const char* name;
    std::vector<Record> records;
    Bytes want;
  } cases[] = {
      {"a program that does not exist", {{.number = 5, .length = 4}}, bytes_of("head")},
      {"code of length 0", {{.number = 1, .length = 4}}, bytes_of("head")},
      {"global data of 64 KB", {{.number = 1, .length = 4, .code = add_program(), .global_size = 0x10000}},
       bytes_of("head")},
      {"a program that runs away", {{.number = 1, .length = 4, .code = runaway_program()}},
       bytes_of("headbody")},
      {"a block longer than the window", {{.number = 1, .length = WINDOW_SIZE + 1, .code = add_program()}},
       bytes_of("head")},
  };
  for (const Case& c : cases) {
    StreamWriter s = flat_stream();
    s.literals("head");
    for (const Record& r : c.records) write_record(s, r);
    s.literals("body");
    s.end_file();
    EXPECT_EQ(run(s.finish()), c.want) << c.name;
  }

  // A body cut short by the end of the data.
  StreamWriter cut = flat_stream();
  cut.literals("head");
  cut.main(257);
  cut.bits(0x80 | 7, 8);
  cut.bits(0xFFFF, 16);
  cut.bits(0x12, 8);
  EXPECT_EQ(run(cut.finish()), bytes_of("head"));
}

TEST_F(FilterRecordsTest, EndlessRecordsForOneBlockAreCut) {
  // Thousands of records reusing one program on the same block: past the
  // number a real stream could need, a record fails and the data ends.
  StreamWriter s = flat_stream();
  s.literals("head");
  write_record(s, {.number = 1, .length = 4, .code = add_program()});
  for (int i = 0; i < 9000; i++) write_record(s, {});
  s.literals("body");
  s.end_file();
  EXPECT_EQ(run(s.finish()), bytes_of("head"));

  // Records that each ask for 64 KB of global data run into the memory
  // budget long before the machine's memory.
  StreamWriter big = flat_stream();
  big.literals("head");
  write_record(big, {.number = 1, .length = 4, .code = add_program()});
  for (int i = 0; i < 1200; i++) write_record(big, {.global_size = 0xFFFF});
  big.literals("body");
  big.end_file();
  EXPECT_EQ(run(big.finish()), bytes_of("head"));
  EXPECT_LE(decoder.filters.held_bytes, 64u << 20);
}

namespace {

// Steps a run may be counted beyond its limit: the straight-line commands
// after the last check.
constexpr uint64_t OVERSHOOT = 4;

}  // namespace

// Thousands of records in a few kilobytes, each with a looping program of its
// own: together they take at most the file's floor and their blocks' share,
// not the per-program limit each.
TEST_F(FilterRecordsTest, ManyLoopingProgramsShareOneBoundedBudget) {
  constexpr uint32_t RECORDS = 2000;
  StreamWriter s = flat_stream();
  Bytes model;
  for (uint32_t i = 0; i < RECORDS; i++) {
    write_record(s, {.number = i + 1, .length = 1, .code = looping_program(i)});
    literals(s, model, {uint8_t('a' + i % 26)});
  }
  s.end_file();
  const Bytes packed = s.finish();
  EXPECT_LT(packed.size(), 40000u);
  EXPECT_EQ(run(packed), model);  // the programs change nothing they finish
  EXPECT_EQ(decoder.filter_run_count, RECORDS);
  const uint64_t bound = uint64_t(VM_FILE_STEP_FLOOR) + RECORDS * (VM_STEPS_PER_BYTE + OVERSHOOT);
  EXPECT_LE(decoder.filter_step_count, bound);
  // The floor was there to be used: the first program took all of it.
  EXPECT_GE(decoder.filter_step_count, uint64_t(VM_FILE_STEP_FLOOR));
  EXPECT_EQ(decoder.file_steps_left, 0);
}

// Once the floors are spent, a program of byte code that does a few steps
// per byte still finishes on a block of any size, and runs on empty blocks
// are not made. Each file has a floor of its own, drawn from the archive's.
TEST_F(FilterRecordsTest, SpentFloorsLeaveSensibleProgramsTheirShare) {
  uint64_t steps_before = 0;
  for (int file = 0; file < 6; file++) {
    SCOPED_TRACE("file " + std::to_string(file));
    StreamWriter s = flat_stream();
    Bytes model;
    // An empty block looping for ever: it spends what it is given.
    write_record(s, {.number = 1, .length = 0, .code = runaway_program()});
    // add_program adds one to every byte: about four steps a byte.
    write_record(s, {.number = 2, .length = 3000, .code = add_program()});
    Bytes block;
    fill_to(s, block, 3000, 'm');
    append(model, plus(block, 1));
    s.end_file();
    EXPECT_EQ(run(s.finish()), model);
    const uint64_t spent = decoder.filter_step_count - steps_before;
    steps_before = decoder.filter_step_count;
    // The archive's floor covers four files' floors; later files get their
    // blocks' share alone, and the empty block's run is not made.
    const bool floor_left = file < VM_SHARED_STEP_FLOOR / VM_FILE_STEP_FLOOR;
    EXPECT_LE(spent, (floor_left ? uint64_t(VM_FILE_STEP_FLOOR) : 0) + 3000 * VM_STEPS_PER_BYTE + 2 * OVERSHOOT);
    EXPECT_EQ(decoder.filter_skip_count, floor_left ? 0u : uint32_t(file + 1 - 4));
  }
  // The owner gives each archive the floor anew.
  decoder.shared_steps_left = VM_SHARED_STEP_FLOOR;
  StreamWriter s = flat_stream();
  write_record(s, {.number = 1, .length = 0, .code = runaway_program()});
  s.literals("x");
  s.end_file();
  run(s.finish());
  EXPECT_GE(decoder.filter_step_count - steps_before, uint64_t(VM_FILE_STEP_FLOOR));
}
