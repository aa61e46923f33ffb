// Writes the machine-made part of the fuzz corpora into CORPUS (the fuzz/corpus
// folder): archives of every kind our writer makes, the packed streams and the
// headers taken from them, and the seven standard filter programs with a
// block to run on. Everything comes from fixed seeds, so that running it again
// gives the same files. Usage: fuzz_make_seeds CORPUS
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/filter_encoder.h"
#include "unpack/filter_vm.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Set once by main from its argument; save builds every path on it, so nothing may be saved before
// that.
fs::path g_corpus;
// Must stay byte for byte what the archive target cuts at. It begins and ends with a zero byte, so
// its length has to come from sizeof less the literal's own terminator: 17 bytes.
const char VOLUME_SEPARATOR[] = "\x00TUV-NEXT-VOLUME\x00";

void save(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(g_corpus / target);
  std::ofstream(g_corpus / target / name, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The generator's raw output is reduced with %, not with a library distribution, whose results may
// differ between standard libraries; the same seed thus gives the same text everywhere.
Bytes words(size_t size, uint32_t seed) {
  static const char* const vocabulary[] = {"the", "archive", "of", "a", "file", "setup", "is", "and",
                                           "window", "to", "install", "folder", "program", "text"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    // 14 is the number of vocabulary entries and has to change with the list.
    text += vocabulary[random() % 14];
    text += random() % 11 ? " " : ".\n";
  }
  // The last word may run past size, so the text is cut to exactly size bytes.
  return Bytes(text.begin(), text.begin() + size);
}

Bytes noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = uint8_t(random());
  return bytes;
}

// Code-like bytes with many near calls, which the writer filters.
Bytes x86_like(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  // Each round appends 8 bytes: three of filler, the 0xE8 and a 4-byte operand.
  while (bytes.size() + 5 < size) {
    bytes.push_back(uint8_t(0x50 + random() % 8));
    bytes.push_back(0x8B);
    bytes.push_back(uint8_t(random() % 64));
    bytes.push_back(0xE8);
    // Taken after the 0xE8 is in place and meant to wrap below zero: in the first round 4 - 2000
    // gives 0xFFFFF834, stored low byte first as 34 F8 FF FF.
    uint32_t target = uint32_t(bytes.size() % 4096) - 2000;
    for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(target >> (8 * i)));
  }
  // Makes the length exact either way: a last round begun 6 bytes short overshoots by 2 and is
  // trimmed, while a gap of up to 5 bytes is filled with 0x90.
  bytes.resize(size, 0x90);
  return bytes;
}

// The offsets in blocks count from the start of the volume each block names, not from the start of
// the whole set.
struct Made {
  std::vector<Bytes> volumes;
  std::vector<pack::BlockRecord> blocks;
};

void check(const pack::WriteStatus& status) {
  if (status) return;
  std::fprintf(stderr, "fuzz_make_seeds: %s\n", status.message().c_str());
  std::exit(1);
}

// A name ending in '/' becomes a folder, stored without the slash, and its data is ignored. Names
// must not be empty, since the last character is read. The options are a copy, so the seed set
// here does not reach the caller's.
Made make(pack::ArchiveOptions options, const std::vector<std::pair<std::string, Bytes>>& files,
          const std::string& comment = "") {
  options.seed = 1;
  pack::ArchiveWriter writer(options);
  check(writer.create_in_memory("seed.tuv"));
  if (!comment.empty()) check(writer.add_comment(comment));
  for (const auto& [name, data] : files) {
    if (name.back() == '/')
      check(writer.add_directory(name.substr(0, name.size() - 1)));
    else
      check(writer.add_data(name, data.data(), data.size()));
  }
  check(writer.finish());
  Made made;
  for (const pack::MemoryVolume& volume : writer.memory_volumes()) made.volumes.push_back(volume.bytes);
  made.blocks = writer.blocks();
  return made;
}

Bytes with_choice(uint8_t choice, const Bytes& bytes) {
  Bytes out{choice};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Separators go only between volumes. The archive target cuts at no more than three of them, so a
// set of over four volumes would have its tail left joined to the fourth.
Bytes joined(const std::vector<Bytes>& volumes) {
  Bytes out;
  for (size_t i = 0; i < volumes.size(); i++) {
    if (i) out.insert(out.end(), VOLUME_SEPARATOR, VOLUME_SEPARATOR + sizeof VOLUME_SEPARATOR - 1);
    out.insert(out.end(), volumes[i].begin(), volumes[i].end());
  }
  return out;
}

// The packed data of each file entry (of the first volume) and each header.
void take_apart(const std::string& label, const Made& made) {
  // Only for archives of one volume with at least one block: the last block's offsets are applied
  // to this volume whatever volume it lies in.
  const Bytes& volume = made.volumes[0];
  int streams = 0, headers = 0;
  // The main header behind the 7-byte marker, and the end block behind the
  // last block's data.
  const size_t main_size = size_t(volume[7 + 5]) | size_t(volume[7 + 6]) << 8;
  // The size is the little-endian pair at volume offsets 12 and 13: bytes 0D 00 there would save
  // bytes 7 to 19.
  save("headers", label + "-main", Bytes(volume.begin() + 7, volume.begin() + 7 + main_size));
  const pack::BlockRecord& last = made.blocks.back();
  save("headers", label + "-end",
       Bytes(volume.begin() + last.header_offset + last.header_size + last.data_size, volume.end()));
  for (const pack::BlockRecord& block : made.blocks) {
    if (block.volume != 0) continue;
    Bytes header(volume.begin() + block.header_offset, volume.begin() + block.header_offset + block.header_size);
    save("headers", label + "-" + std::to_string(headers++), header);
    // Streams are numbered apart from headers, so a skipped block makes the two numbers of one
    // entry differ.
    if (block.type == 0x74 && block.data_size > 0 && block.method != 0x30) {
      auto data = volume.begin() + block.header_offset + block.header_size;
      Bytes stream(data, data + block.data_size);
      // The LZ target reads its first byte as its choice (0: method 29); the
      // PPM target takes the stream as it is.
      std::string name = label + "-" + std::to_string(streams++);
      // The label alone decides this, so an archive meant for the PPM target needs "ppm" in its
      // label.
      if (label.find("ppm") != std::string::npos) save("ppm", name, stream);
      save("lz", name, with_choice(0, stream));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS\n");
    return 2;
  }
  g_corpus = argv[1];

  pack::ArchiveOptions lz;
  Made text = make(lz, {{"docs/readme.txt", words(3000, 1)}, {"docs/", {}}, {"empty.txt", {}}}, "Title=Seed\n");
  save("archive", "lz-text", with_choice(0, text.volumes[0]));
  take_apart("lz-text", text);

  pack::ArchiveOptions best;
  best.level = 5;
  Made ppm = make(best, {{"prose.txt", words(6000, 2)}});
  save("archive", "ppm-text", with_choice(0, ppm.volumes[0]));
  take_apart("ppm-text", ppm);

  Made code = make(lz, {{"setup.exe", x86_like(4000, 3)}});
  save("archive", "filter-x86", with_choice(0, code.volumes[0]));
  take_apart("filter-x86", code);

  pack::ArchiveOptions solid;
  solid.solid = true;
  Made two = make(solid, {{"a.txt", words(1500, 4)}, {"b.txt", words(1500, 4)}});
  save("archive", "solid", with_choice(0, two.volumes[0]));
  take_apart("solid", two);

  pack::ArchiveOptions stored;
  stored.level = 0;
  Made plain = make(stored, {{"d/", {}}, {"d/a.bin", noise(300, 5)}}, "Path=x\nSilent=1\n");
  save("archive", "stored", with_choice(0, plain.volumes[0]));
  take_apart("stored", plain);

  pack::ArchiveOptions locked;
  locked.password = "pw";
  locked.encryption_version = NEWER_KEY_VERSION;
  save("archive", "encrypted", with_choice(1, make(locked, {{"secret.txt", words(800, 6)}}).volumes[0]));
  locked.encrypt_headers = true;
  save("archive", "encrypted-headers", with_choice(2, make(locked, {{"secret.txt", words(800, 7)}}).volumes[0]));

  pack::ArchiveOptions split;
  split.level = 0;
  split.volume_size = 2500;
  save("archive", "volumes", with_choice(0, joined(make(split, {{"noise.bin", noise(5000, 8)}}).volumes)));
  split.naming = pack::VolumeNaming::OLD;
  save("archive", "volumes-old-names", with_choice(0, joined(make(split, {{"noise.bin", noise(4000, 9)}}).volumes)));

  // The standard programs, each on a block: choice 1 keeps the checksum byte.
  for (uint32_t filter = 1; filter <= FILTER_UPPER_CASE; filter++) {
    const Bytes& program = standard_filter_code(filter);
    Bytes seed{1, uint8_t(program.size()), uint8_t(program.size() >> 8)};
    seed.insert(seed.end(), program.begin(), program.end());
    Bytes block = filter <= FILTER_IA64_BRANCH ? x86_like(1024, filter) : noise(1024, filter);
    seed.insert(seed.end(), block.begin(), block.end());
    save("vm", "standard-" + std::to_string(filter), seed);
  }
  // A program of its own for the interpreter: xor.b [R0], 0x5A; ret, padded
  // with nops, on a block of one byte.
  save("vm", "xor-ret", Bytes{1, 7, 0, 0xE2, 0x43, 0x40, 0x5A, 0xBB, 0xFF, 0xFF, 0x1B});
  std::printf("seeds written to %s\n", argv[1]);
  return 0;
}
