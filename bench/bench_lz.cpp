// Benchmark of the LZ codec against gzip, xz and zstd on the corpus that
// bench/make-corpus builds: decoding throughput, compressed size at the best
// level, compression speed at the default level, and peak memory of decoding.
// It prints ratios measured in one run on the same data; it asserts nothing.
//   bench_lz CORPUS_DIR [KIND...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "pack/lz_encoder.h"
#include "unpack/lz_decoder.h"
#include "unpack/memory_io.h"
#include "unpack/methods.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A file that cannot be opened gives an empty vector, just as an empty file does, so callers test
// for emptiness and not for an error.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before a later command or child process opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                               static_cast<std::streamsize>(data.size()));
}

long file_size(const std::string& path) {
  // Opening at the end makes the read position equal to the size, so no data is read. A file that
  // cannot be opened gives -1.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long>(in.tellg()) : -1;
}

// Runs a shell command; returns its wall time in seconds, best of `runs`.
double time_command(const std::string& command, int runs) {
  // The start value is larger than any real time, so the first run replaces it. Taking the minimum
  // and not the mean drops runs slowed by other load on the machine.
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    // The measured time includes starting the shell and the program as well as the work itself,
    // which weighs more on small inputs.
    auto start = Clock::now();
    // The first failing run ends the measurement, even if earlier runs worked. The -1 it returns
    // prints as a speed of 0, because mbps maps times that are not positive to 0.
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "command failed: %s\n", command.c_str());
      return -1;
    }
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// Decodes a packed file in a process of its own, streaming the input from the
// file in pieces as the pipeline would, into a sink that only counts and
// checksums, and reports that process's peak memory.
struct StreamingIo {
  // Opened and closed by decode_only; the callbacks only borrow it.
  FILE* input;
  uint64_t output_size;
  // A running CRC register, seeded with all ones and carried from one write to the next.
  uint32_t output_crc;
};

// Input callback of the decoder. It passes on the count from fread, which is short at the end of
// the file and 0 once nothing is left; a read error looks the same as the end.
int32_t read_streaming(void* context, uint8_t* destination, uint32_t max_count) {
  return static_cast<int32_t>(std::fread(destination, 1, max_count, static_cast<StreamingIo*>(context)->input));
}

// Output callback of the decoder. The data is never stored, so the unpacked size does not add to
// the peak memory that decode_only reports.
void write_streaming(void* context, const uint8_t* data, uint32_t size) {
  StreamingIo* io = static_cast<StreamingIo*>(context);
  io->output_size += size;
  io->output_crc = crc32_update(io->output_crc, data, size);
}

// Body of the child process that main starts with --decode-only. On success it prints one line,
// peak memory and then decoded size, which decode_process in main parses in that order. It returns
// 2 when the packed file cannot be opened and 8 when decoding fails, and then prints nothing.
int decode_only(const char* packed_path, const char* size_text) {
  StreamingIo io{std::fopen(packed_path, "rb"), 0, 0xFFFFFFFF};
  if (!io.input) return 2;
  {
    // The inner block destroys the decoder before the memory is read. The figure is unaffected,
    // since the maximum resident size is a high-water mark that does not fall when memory is
    // freed.
    LzDecoder decoder;
    decoder.io = UnpackIo{&io, read_streaming, write_streaming};
    decoder.unpacked_limit = std::atoll(size_text);
    if (status_is_error(decoder.decode_file(UNPACK_VERSION_PLAIN, false))) return 8;
  }
  std::fclose(io.input);
  rusage usage{};
  // Linux gives ru_maxrss in KiB, the unit that the peak fields of Row and the divisions by 1024
  // further down rely on.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld %llu\n", usage.ru_maxrss, static_cast<unsigned long long>(io.output_size));
  return 0;
}

// Results for one kind, or the sums over all kinds in the last row. Sizes are in bytes, times in
// seconds and peaks in KiB. The PPM and bzip2 fields stay 0 unless ppm is set.
struct Row {
  std::string kind;
  size_t size = 0;
  // The best level with PPM blocks where they pay, and what its decoding
  // process takes: wall time, peak memory; bzip2 on the same file.
  bool ppm = false;
  size_t bzip2_9 = 0;
  double ppm_process = 0, bzip2_decode = 0;
  long ppm_peak_kib = 0;
  // ours_best counts the stream with PPM allowed, while ours_decode below times the stream without
  // it. For a kind with ppm set, the two describe different streams.
  size_t ours_best = 0, gzip9 = 0, xz6 = 0, zstd19 = 0;
  double ours_decode = 0, gzip_decode = 0, xz_decode = 0, zstd_decode = 0;
  double ours_compress = 0, xz_compress = 0;
  long peak_kib = 0;
  // The kind's files as one solid stream at the best level, as an archive
  // holds them: with the filters and without, and xz with its x86 filter.
  size_t files_filtered = 0, files_plain = 0, xz_x86 = 0;
  double files_decode = 0;
};

// The files of a kind in name order.
std::vector<std::vector<uint8_t>> read_kind_files(const std::string& dir) {
  std::vector<std::string> names;
  // Sorting in the C locale orders names by byte value on every machine. The order decides what
  // each file in the solid stream can refer back to, so a changing order would change the sizes. A
  // directory that does not exist gives an empty list, as its error message is dropped.
  if (FILE* list = popen(("ls -1 '" + dir + "' 2>/dev/null | LC_ALL=C sort").c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, list)) {
      std::string name(line);
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
      if (!name.empty()) names.push_back(dir + "/" + name);
    }
    pclose(list);
  }
  std::vector<std::vector<uint8_t>> files;
  for (const std::string& name : names) files.push_back(read_file(name));
  return files;
}

// Packs the files as one solid stream; returns the packed files.
std::vector<std::vector<uint8_t>> pack_files(const std::vector<std::vector<uint8_t>>& files, bool filters) {
  // One encoder serves all files, so later files can build on earlier ones. The results therefore
  // have to be decoded in the same order by one decoder.
  LzEncoder encoder(LZ_LEVEL_BEST);
  encoder.set_filters(filters);
  // Sized in advance because the encoder is handed a pointer to an element between begin_file and
  // end_file; growing the vector in the loop could move the elements.
  std::vector<std::vector<uint8_t>> packed(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    // Only the first file starts a new stream. The decoding loop in main passes the matching f > 0
    // to decode_file, and the two conditions have to stay in step.
    encoder.begin_file(&packed[i], i > 0);
    encoder.encode(files[i].data(), files[i].size());
    encoder.end_file();
  }
  return packed;
}

size_t total_size(const std::vector<std::vector<uint8_t>>& files) {
  size_t n = 0;
  for (const auto& f : files) n += f.size();
  return n;
}

// Megabytes here are 10^6 bytes: 50,000,000 bytes in 0.25 s give 200. Zero and negative times,
// including the -1 of a failed command, give 0.
double mbps(size_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

}  // namespace

// Measures each kind into a Row, adds a total row, then prints the tables and the goals from those
// rows. It returns 2 for bad usage or a missing corpus file and 1 when our own decoding fails. A
// missed goal is only printed and leaves the exit code at 0.
int main(int argc, char** argv) {
  // Tested before the normal arguments, because the benchmark runs its own binary this way to get
  // a process that does nothing but decode.
  if (argc == 4 && std::strcmp(argv[1], "--decode-only") == 0) return decode_only(argv[2], argv[3]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_lz CORPUS_DIR [KIND...]\n");
    return 2;
  }
  std::string corpus = argv[1];
  std::vector<std::string> kinds;
  for (int i = 2; i < argc; i++) kinds.push_back(argv[i]);
  // Some of these names matter later: the goals at the end pick out prose, source, elf and media
  // by name, so renaming a kind drops or changes its goal.
  if (kinds.empty()) kinds = {"text", "prose", "source", "dll", "elf", "media", "compressed"};
  std::string work = corpus + "/.bench";
  // Holds the packed files that the child processes and the peers read. It stays in place after
  // the run, and the next run overwrites its files.
  std::system(("mkdir -p '" + work + "'").c_str());
  const int runs = 3;

  std::vector<Row> rows;
  for (const std::string& kind : kinds) {
    std::string path = corpus + "/" + kind + ".cat";
    std::vector<uint8_t> data = read_file(path);
    if (data.empty()) {
      std::fprintf(stderr, "missing %s (run bench/make-corpus first)\n", path.c_str());
      return 2;
    }
    Row row;
    row.kind = kind;
    row.size = data.size();
    std::fprintf(stderr, "%s: %zu bytes\n", kind.c_str(), data.size());

    // Ours: default level for speed, best level for size.
    std::vector<uint8_t> packed;
    row.ours_compress = 1e30;
    for (int i = 0; i < runs; i++) {
      auto start = Clock::now();
      // The time covers the whole call, including the memory it allocates, but no file access,
      // since input and output are both in memory.
      packed = lz_compress(data.data(), data.size(), LZ_LEVEL_DEFAULT);
      row.ours_compress = std::min(row.ours_compress, seconds_since(start));
    }
    // The best level as an archive gets it (PPM blocks for text where they
    // pay); the LZ decoder's own speed is measured on LZ blocks only.
    std::vector<uint8_t> best_ppm = lz_compress(data.data(), data.size(), LZ_LEVEL_BEST, true);
    std::vector<uint8_t> best = lz_compress(data.data(), data.size(), LZ_LEVEL_BEST, false);
    row.ours_best = best_ppm.size();
    // Comparing the two streams shows whether allowing PPM changed anything. If they are
    // identical, the PPM and bzip2 measurements below are skipped.
    row.ppm = best_ppm != best;
    std::string best_path = work + "/" + kind + ".lz";
    write_file(best_path, best);
    std::string ppm_path = work + "/" + kind + ".ppm";
    if (row.ppm) write_file(ppm_path, best_ppm);

    // Decoding the best-level stream: in memory, output CRC-checked and dropped.
    row.ours_decode = 1e30;
    for (int i = 0; i < runs; i++) {
      MemoryIo io;
      io.keep_output = false;
      io.set_input(best.data(), best.size());
      // A new decoder for each run, so that no run profits from state left by the one before.
      LzDecoder decoder;
      decoder.io = io.bind();
      decoder.unpacked_limit = static_cast<int64_t>(data.size());
      if (status_is_error(decoder.allocate())) return 1;  // outside the time, as the window always was
      auto start = Clock::now();
      // The status is kept and tested only after the clock has been read, which leaves the error
      // handling outside the measured time.
      Status decoded = decoder.decode_file(UNPACK_VERSION_PLAIN, false);
      row.ours_decode = std::min(row.ours_decode, seconds_since(start));
      if (status_is_error(decoded)) return 1;
      // Catches a stream that ends early without the decoder reporting an error; its time would
      // otherwise look too good.
      if (io.output_size != data.size()) {
        std::fprintf(stderr, "%s: decoded %llu of %zu bytes\n", kind.c_str(),
                     static_cast<unsigned long long>(io.output_size), data.size());
        return 1;
      }
    }
    // Peak memory of a process that only decodes (streaming its input from disk).
    char self[4096];
    // readlink does not write a terminating zero, so one byte is held back for the one stored on
    // the next line. A failed call returns -1, which the next line turns into an empty path.
    ssize_t self_length = readlink("/proc/self/exe", self, sizeof self - 1);
    self[self_length > 0 ? self_length : 0] = 0;
    // Runs the child and stores the peak it prints. If the child prints nothing, as after a
    // decoding error, the row keeps its initial 0; if the decoded size is wrong, the peak becomes
    // -1.
    auto decode_process = [&](const std::string& packed_path, long* peak_kib) {
      std::string command =
          std::string("'") + self + "' --decode-only '" + packed_path + "' " + std::to_string(data.size());
      FILE* pipe = popen(command.c_str(), "r");
      unsigned long long out = 0;
      if (pipe && std::fscanf(pipe, "%ld %llu", peak_kib, &out) == 2 && out != data.size()) *peak_kib = -1;
      if (pipe) pclose(pipe);
    };
    decode_process(best_path, &row.peak_kib);
    if (row.ppm) {
      // Timed as a whole process, startup included, because bzip2 is timed that way too.
      row.ppm_process = time_command(std::string("'") + self + "' --decode-only '" + ppm_path + "' " +
                                         std::to_string(data.size()), runs);
      decode_process(ppm_path, &row.ppm_peak_kib);
    }

    // The peers, on the same file.
    std::string q = "'" + path + "'";
    std::string gz = work + "/" + kind + ".gz", xz = work + "/" + kind + ".xz", zs = work + "/" + kind + ".zst";
    // Run once, as only the size of the result is used. The xz command below repeats because its
    // compression time is reported as well.
    time_command("gzip -9 -c " + q + " > '" + gz + "'", 1);
    row.xz_compress = time_command("xz -6 -T1 -c " + q + " > '" + xz + "'", runs);
    time_command("zstd -q -19 -T1 -c " + q + " > '" + zs + "'", 1);
    row.gzip9 = static_cast<size_t>(file_size(gz));
    row.xz6 = static_cast<size_t>(file_size(xz));
    row.zstd19 = static_cast<size_t>(file_size(zs));
    row.gzip_decode = time_command("gzip -d -c '" + gz + "' > /dev/null", runs);
    if (row.ppm) {
      std::string bz = work + "/" + kind + ".bz2";
      time_command("bzip2 -9 -c " + q + " > '" + bz + "'", 1);
      row.bzip2_9 = static_cast<size_t>(file_size(bz));
      row.bzip2_decode = time_command("bzip2 -d -c '" + bz + "' > /dev/null", runs);
    }
    row.xz_decode = time_command("xz -d -T1 -c '" + xz + "' > /dev/null", runs);
    row.zstd_decode = time_command("zstd -q -d -c '" + zs + "' > /dev/null", runs);
    row.xz_x86 = static_cast<size_t>(0);
    {
      std::string x86 = work + "/" + kind + ".x86.xz";
      // The same preset as the plain xz run, so the difference between the two sizes comes from
      // the x86 filter.
      time_command("xz --x86 --lzma2=preset=6 -T1 -c " + q + " > '" + x86 + "'", 1);
      row.xz_x86 = static_cast<size_t>(file_size(x86));
    }
    std::vector<std::vector<uint8_t>> files = read_kind_files(corpus + "/" + kind);
    std::vector<std::vector<uint8_t>> packed_files = pack_files(files, true);
    row.files_filtered = total_size(packed_files);
    // Only the size of the unfiltered stream is kept; the decoding time below is measured on the
    // filtered one.
    row.files_plain = total_size(pack_files(files, false));
    row.files_decode = 1e30;
    for (int i = 0; i < runs; i++) {
      // One decoder goes through all files of a run, since each file after the first continues the
      // solid stream. Its allocation stays outside the measured time.
      LzDecoder decoder;
      if (status_is_error(decoder.allocate())) return 1;
      auto start = Clock::now();
      for (size_t f = 0; f < files.size(); f++) {
        MemoryIo io;
        io.keep_output = false;
        io.set_input(packed_files[f].data(), packed_files[f].size());
        // The input object lives for one file only, so the decoder has to be bound again before
        // each decode_file.
        decoder.io = io.bind();
        decoder.unpacked_limit = static_cast<int64_t>(files[f].size());
        if (status_is_error(decoder.decode_file(UNPACK_VERSION_PLAIN, f > 0))) return 1;
        if (io.output_size != files[f].size()) {
          std::fprintf(stderr, "%s: file %zu decoded to %llu of %zu bytes\n", kind.c_str(), f,
                       static_cast<unsigned long long>(io.output_size), files[f].size());
          return 1;
        }
      }
      row.files_decode = std::min(row.files_decode, seconds_since(start));
    }
    rows.push_back(row);
  }

  // Its ppm flag stays false, which keeps the total out of the PPM table and the PPM goals below.
  Row total;
  total.kind = "total";
  for (const Row& r : rows) {
    total.size += r.size;
    total.ours_best += r.ours_best;
    total.gzip9 += r.gzip9;
    total.xz6 += r.xz6;
    total.zstd19 += r.zstd19;
    // Times are summed, so total speeds are all bytes over all time and not an average of speeds.
    // Two kinds of 100 MB taking 1 s and 4 s give 200 / 5 = 40 MB/s, where the average of 100 and
    // 25 would be 62.5.
    total.ours_decode += r.ours_decode;
    total.gzip_decode += r.gzip_decode;
    total.xz_decode += r.xz_decode;
    total.zstd_decode += r.zstd_decode;
    total.ours_compress += r.ours_compress;
    total.xz_compress += r.xz_compress;
    // Each kind is decoded in its own process, so the largest peak is the meaningful figure, not
    // the sum.
    total.peak_kib = std::max(total.peak_kib, r.peak_kib);
    total.files_filtered += r.files_filtered;
    total.files_plain += r.files_plain;
    total.xz_x86 += r.xz_x86;
    total.files_decode += r.files_decode;
  }
  // Added only after the loop, so that the total does not count itself and the vector does not
  // change while it is being walked.
  rows.push_back(total);

  std::printf("\nDecoding throughput of LZ blocks (the best level without PPM; MB/s of output; ours in\n"
              "memory with CRC, peers file to /dev/null)\n");
  std::printf("%-11s %8s %8s %8s %8s %10s %8s %8s\n", "kind", "ours", "gzip -d", "xz -d", "zstd -d", "vs gzip",
              "vs xz", "vs zstd");
  // Both sides produce the same bytes, so the ratio of speeds is the peer's time over ours, and a
  // value above 1 means ours is faster.
  for (const Row& r : rows)
    std::printf("%-11s %8.0f %8.0f %8.0f %8.0f %9.2fx %7.2fx %7.2fx\n", r.kind.c_str(), mbps(r.size, r.ours_decode),
                mbps(r.size, r.gzip_decode), mbps(r.size, r.xz_decode), mbps(r.size, r.zstd_decode),
                r.gzip_decode / r.ours_decode, r.xz_decode / r.ours_decode, r.zstd_decode / r.ours_decode);

  std::printf("\nCompressed size at the best level (bytes; ratio = ours / peer)\n");
  std::printf("%-11s %11s %11s %11s %11s %11s %8s %8s %8s\n", "kind", "input", "ours", "gzip -9", "xz -6",
              "zstd -19", "/gzip", "/xz", "/zstd");
  for (const Row& r : rows)
    std::printf("%-11s %11zu %11zu %11zu %11zu %11zu %7.3fx %7.3fx %7.3fx\n", r.kind.c_str(), r.size, r.ours_best,
                r.gzip9, r.xz6, r.zstd19, double(r.ours_best) / r.gzip9, double(r.ours_best) / r.xz6,
                double(r.ours_best) / r.zstd19);

  std::printf("\nCompression speed at the default level (MB/s of input; ratio = ours / xz -6)\n");
  std::printf("%-11s %8s %8s %8s\n", "kind", "ours", "xz -6", "ratio");
  for (const Row& r : rows)
    std::printf("%-11s %8.1f %8.1f %7.2fx\n", r.kind.c_str(), mbps(r.size, r.ours_compress),
                mbps(r.size, r.xz_compress), r.xz_compress / r.ours_compress);

  std::printf("\nThe files of each kind as one solid stream at the best level, as an archive holds them\n"
              "(filters chosen by content; xz on the concatenation, plain and with its x86 filter)\n");
  std::printf("%-11s %11s %11s %11s %11s %8s %8s %10s\n", "kind", "filtered", "unfiltered", "xz -6",
              "xz --x86", "/xz", "/xz x86", "vs gzip -d");
  // The filtered and unfiltered sizes are sums over separately stored packed files, while the xz
  // sizes come from the single concatenated file.
  for (const Row& r : rows)
    std::printf("%-11s %11zu %11zu %11zu %11zu %7.3fx %7.3fx %9.2fx\n", r.kind.c_str(), r.files_filtered,
                r.files_plain, r.xz6, r.xz_x86, double(r.files_filtered) / r.xz6,
                double(r.files_filtered) / r.xz_x86, r.gzip_decode / r.files_decode);

  std::printf("\nPeak memory of a decoding process of LZ blocks (max RSS): %.1f MB\n", total.peak_kib / 1024.0);

  std::printf("\nKinds the best level codes with PPM blocks: size, and decoding as whole processes\n"
              "(ours streaming from the file; bzip2 -d file to /dev/null); peak memory against the\n"
              "model's %u MB\n", LZ_BEST_PPM_MEMORY_MB);
  std::printf("%-11s %11s %11s %11s %8s %8s %9s %9s %10s %9s\n", "kind", "ours", "xz -6", "bzip2 -9", "/xz",
              "/bzip2", "MB/s", "bzip2 -d", "vs bzip2", "peak MB");
  for (const Row& r : rows) {
    if (!r.ppm) continue;
    std::printf("%-11s %11zu %11zu %11zu %7.3fx %7.3fx %9.1f %9.1f %9.2fx %9.1f\n", r.kind.c_str(), r.ours_best,
                r.xz6, r.bzip2_9, double(r.ours_best) / r.xz6, double(r.ours_best) / r.bzip2_9,
                mbps(r.size, r.ppm_process), mbps(r.size, r.bzip2_decode), r.bzip2_decode / r.ppm_process,
                r.ppm_peak_kib / 1024.0);
  }

  auto verdict = [](bool ok) { return ok ? "PASS" : "MISS"; };
  double decode_vs_gzip = total.gzip_decode / total.ours_decode;
  double size_vs_gzip = double(total.ours_best) / total.gzip9;
  double size_vs_xz = double(total.ours_best) / total.xz6;
  double speed_vs_xz = total.xz_compress / total.ours_compress;
  std::printf("\nGoals (total)\n");
  std::printf("  decoding >= 1.5x gzip -d:        %.2fx  %s\n", decode_vs_gzip, verdict(decode_vs_gzip >= 1.5));
  std::printf("  best size <= 0.85x gzip -9:      %.3fx  %s\n", size_vs_gzip, verdict(size_vs_gzip <= 0.85));
  std::printf("  best size <= 1.10x xz -6:        %.3fx  %s\n", size_vs_xz, verdict(size_vs_xz <= 1.10));
  std::printf("  default speed >= 1.0x xz -6:     %.2fx  %s\n", speed_vs_xz, verdict(speed_vs_xz >= 1.0));
  std::printf("  decoding peak memory <= 16 MB:   %.1f MB  %s\n", total.peak_kib / 1024.0,
              verdict(total.peak_kib > 0 && total.peak_kib <= 16 * 1024));
  for (const Row& r : rows) {
    if (r.ppm) {
      double vs_xz = double(r.ours_best) / r.xz6, vs_bzip2 = double(r.ours_best) / r.bzip2_9;
      // The size goal depends on the kind: 0.85 for prose, 0.95 for source and 0.90 for any other
      // kind that uses PPM.
      double goal = r.kind == "prose" ? 0.85 : r.kind == "source" ? 0.95 : 0.90;
      std::printf("  %-6s <= %.2fx xz -6:           %.3fx  %s\n", r.kind.c_str(), goal, vs_xz, verdict(vs_xz <= goal));
      if (r.kind == "prose")
        std::printf("  prose  <= 0.90x bzip2 -9:        %.3fx  %s\n", vs_bzip2, verdict(vs_bzip2 <= 0.90));
      double speed = r.bzip2_decode / r.ppm_process;
      std::printf("  %-6s decoding >= 1.0x bzip2 -d:  %.2fx  %s\n", r.kind.c_str(), speed, verdict(speed >= 1.0));
      // A peak of 0 or -1 means that the child failed or decoded the wrong size. The verdict
      // therefore also asks for a positive value, or a failure would pass as very low memory use.
      double peak = r.ppm_peak_kib / 1024.0;
      std::printf("  %-6s peak <= model + 8 MB:       %.1f MB  %s\n", r.kind.c_str(), peak,
                  verdict(r.ppm_peak_kib > 0 && peak <= LZ_BEST_PPM_MEMORY_MB + 8));
    }
    if (r.kind == "elf") {
      // These goals use the solid stream of separate files with filters, not the concatenated file
      // behind ours_best.
      double x86 = double(r.files_filtered) / r.xz_x86, speed = r.gzip_decode / r.files_decode;
      std::printf("  elf files <= 1.00x xz --x86:     %.3fx  %s\n", x86, verdict(x86 <= 1.0));
      std::printf("  elf decoding >= 2.0x gzip -d:    %.2fx  %s\n", speed, verdict(speed >= 2.0));
    } else if (r.kind == "media") {
      double media = double(r.files_filtered) / r.xz6;
      std::printf("  media files <= 0.90x xz -6:      %.3fx  %s\n", media, verdict(media <= 0.90));
    } else if (r.kind == "total") {
      double all = double(r.files_filtered) / r.xz6;
      std::printf("  all files <= 1.03x xz -6:        %.3fx  %s\n", all, verdict(all <= 1.03));
      // This goal goes back to the concatenated file at the best level with PPM allowed, whereas
      // the one above uses the solid stream of separate files.
      double best_total = double(r.ours_best) / r.xz6;
      std::printf("  best level total <= 1.00x xz -6: %.3fx  %s\n", best_total, verdict(best_total <= 1.00));
    }
  }
  return 0;
}
