// Benchmark of the tuv tool on the corpus that bench/make-corpus builds, against
// what a user would run instead on the same files: extraction of an archive of
// the five large .cat files against the decoder's own in-memory speed on the
// same entries (what reading, checking and writing cost on top of decoding),
// extraction of a stored archive of the folders (thousands of files) against
// cp -r, and archiving the folders against tar piped into xz -6. It prints
// ratios measured in one run on the same data; it asserts nothing.
//   bench_extract CORPUS_DIR [TUV] [--runs N] [--pack-runs N] [--work DIR] [--keep]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_reader.h"
#include "crypt/crc32.h"
#include "unpack/lz_decoder.h"
#include "unpack/memory_io.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The corpus folders archived and copied, in this order; each has its files
// joined into one KIND.cat beside it.
const char* const KINDS[] = {"text", "source", "dll", "elf", "compressed"};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of this thread: the in-memory decoding's counterpart of a
// child's user + system time.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

double mbps(uint64_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string absolute_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

long file_size(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

// Wall and processor time (user + system, the process and what it waited for).
struct Timing {
  double wall = 0;
  double cpu = 0;
};

double cpu_seconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// Runs a program without a shell (so that no shell start-up is timed), its
// output to /dev/null unless keep_output. Ends the benchmark when it fails:
// numbers from a failed run would mean nothing.
Timing run(const std::vector<std::string>& argv, bool keep_output = false) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!keep_output) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  int status = 0;
  rusage usage{};
  bool ok = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 &&
            wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  Timing timing{seconds_since(start), cpu_seconds(usage)};
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) {
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    std::fprintf(stderr, "failed: %s(status %d)\n", line.c_str(), status);
    std::exit(1);
  }
  return timing;
}

Timing run_shell(const std::string& command) { return run({"/bin/sh", "-c", command}, true); }

// Gives a destination back its fresh state and writes out what earlier runs
// left dirty, so that no run pays for the one before it. Not timed.
void make_fresh(const std::string& folder) {
  run({"rm", "-rf", folder});
  sync();
}

// The best and the median of the runs of one contender.
struct Series {
  std::vector<Timing> runs;
  Timing best() const {
    Timing out{1e30, 1e30};
    for (const Timing& t : runs) {
      out.wall = std::min(out.wall, t.wall);
      out.cpu = std::min(out.cpu, t.cpu);
    }
    return out;
  }
  double median_wall() const {
    std::vector<double> walls;
    for (const Timing& t : runs) walls.push_back(t.wall);
    std::sort(walls.begin(), walls.end());
    if (walls.empty()) return 0;
    size_t n = walls.size();
    return n % 2 ? walls[n / 2] : (walls[n / 2 - 1] + walls[n / 2]) / 2;
  }
};

// ---- the archive's entries, decoded in memory -------------------------------

struct PackedEntry {
  size_t offset = 0;  // into PackedArchive::data
  uint64_t packed_size = 0;
  uint64_t unpacked_size = 0;
  uint32_t crc = 0;
  uint8_t version = 0;
  uint8_t method = 0;
  bool solid = false;
};

struct PackedArchive {
  std::vector<uint8_t> data;
  std::vector<PackedEntry> entries;
  uint64_t unpacked_total = 0;
  uint64_t lz_unpacked = 0;  // of the compressed (not stored) entries
  size_t lz_entries = 0;
};

// Walks the archive with the reader the extractor uses and keeps every file's
// packed data. Split, encrypted and directory entries are not expected here.
bool load_packed(const std::string& path, PackedArchive* out) {
  ArchiveReader reader;
  if (!reader.open_archive(path.c_str())) return false;
  while (reader.is_open() && reader.read_header() > 0) {
    if (reader.current_block_type == BLOCK_END) break;
    const FileEntry& entry = reader.file_entry;
    if (reader.current_block_type == BLOCK_FILE && !entry.is_directory()) {
      if (entry.split_before() || entry.split_after() || entry.encrypted()) return false;
      PackedEntry packed;
      packed.offset = out->data.size();
      packed.packed_size = entry.full_pack_size;
      packed.unpacked_size = entry.full_unp_size;
      packed.crc = entry.file_crc;
      packed.version = entry.unp_ver;
      packed.method = entry.method;
      packed.solid = (entry.flags & FILE_SOLID) != 0;
      out->data.resize(packed.offset + packed.packed_size);
      reader.seek(reader.next_block_pos - int64_t(entry.full_pack_size), SEEK_FROM_START);
      if (reader.read(out->data.data() + packed.offset, int32_t(packed.packed_size)) !=
          int32_t(packed.packed_size))
        return false;
      out->entries.push_back(packed);
      out->unpacked_total += packed.unpacked_size;
      if (packed.method != METHOD_STORED) {
        out->lz_unpacked += packed.unpacked_size;
        out->lz_entries++;
      }
    }
    reader.seek_to_next();
  }
  return !out->entries.empty();
}

// Decodes every entry as the extractor does (one decoder for the whole run,
// stored entries checksummed as they are) into a sink that only counts and
// checksums. Returns the seconds taken, or -1 when an entry's CRC is wrong.
// lz_seconds: the part spent in compressed entries.
double decode_in_memory(const PackedArchive& archive, LzDecoder& decoder, double* lz_seconds) {
  MemoryIo io;
  io.keep_output = false;
  *lz_seconds = 0;
  auto start = Clock::now();
  for (const PackedEntry& entry : archive.entries) {
    const uint8_t* packed = archive.data.data() + entry.offset;
    uint32_t crc;
    uint64_t size;
    if (entry.method == METHOD_STORED) {
      crc = crc32_update(0xFFFFFFFF, packed, entry.packed_size);
      size = entry.packed_size;
    } else {
      auto lz_start = Clock::now();
      io.set_input(packed, entry.packed_size);
      io.clear_output();
      decoder.io = io.bind();
      decoder.unpacked_limit = int64_t(entry.unpacked_size);
      if (status_is_error(decoder.decode_file(entry.version, entry.solid))) return -1;
      crc = io.output_crc;
      size = io.output_size;
      *lz_seconds += seconds_since(lz_start);
    }
    if (~crc != entry.crc || size != entry.unpacked_size) return -1;
  }
  return seconds_since(start);
}

// ---- the report -------------------------------------------------------------

struct Goal {
  std::string name;
  double ours = 0, peer = 0;  // MB/s
  double cpu_ratio = 0;       // the same ratio from processor times, for a loaded machine
  double target = 0;
  double ratio() const { return peer > 0 ? ours / peer : 0; }
  bool pass() const { return ratio() >= target; }
};

std::string format_seconds(const Series& series) {
  char text[96];
  std::snprintf(text, sizeof text, "best %.3f s (median %.3f s, cpu %.3f s)", series.best().wall,
                series.median_wall(), series.best().cpu);
  return text;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_extract CORPUS_DIR [TUV] [--runs N] [--pack-runs N] [--work DIR] [--keep]\n"
               "  TUV          the tuv tool (default: the one built with this benchmark)\n"
               "  --runs N     alternating runs of each extraction and copy (default 7)\n"
               "  --pack-runs N  alternating runs of tuv a and tar | xz (default 2)\n"
               "  --work DIR   archives and destinations (default CORPUS_DIR/.bench-extract;\n"
               "               keep it on the corpus's file system)\n"
               "  --keep       leave the archives made there\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus, tuv = TUV_TOOL_PATH, work;
  int runs = 7, pack_runs = 2;
  bool keep = false;
  std::vector<std::string> words;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if ((a == "--runs" || a == "--pack-runs" || a == "--work") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--runs") runs = std::max(1, std::atoi(v.c_str()));
      if (a == "--pack-runs") pack_runs = std::max(1, std::atoi(v.c_str()));
      if (a == "--work") work = v;
    } else if (a == "--keep") {
      keep = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage();
    } else {
      words.push_back(a);
    }
  }
  if (words.empty() || words.size() > 2) return usage();
  corpus = absolute_path(words[0]);
  if (words.size() == 2) tuv = words[1];
  tuv = absolute_path(tuv);
  if (work.empty()) work = corpus + "/.bench-extract";
  run({"mkdir", "-p", work});
  work = absolute_path(work);

  std::printf("command:");
  for (int i = 0; i < argc; i++) std::printf(" %s", argv[i]);
  std::printf("\ntuv: %s\ncorpus: %s\nwork: %s\nload before: %s\n", tuv.c_str(), corpus.c_str(),
              work.c_str(), load_average().c_str());

  // Everything runs from inside the corpus, so that the archives store the
  // folders under their own names and tar and cp see the same relative paths.
  if (chdir(corpus.c_str()) != 0) {
    std::fprintf(stderr, "cannot enter %s\n", corpus.c_str());
    return 2;
  }
  std::vector<std::string> kinds, cats;
  std::string kinds_text;
  for (const char* kind : KINDS) {
    struct stat info;
    const std::string cat = std::string(kind) + ".cat";
    if (stat(kind, &info) != 0 || !S_ISDIR(info.st_mode) || stat(cat.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
      std::fprintf(stderr, "missing %s/%s or %s/%s (run bench/make-corpus first)\n", corpus.c_str(),
                   kind, corpus.c_str(), cat.c_str());
      return 2;
    }
    kinds.push_back(kind);
    cats.push_back(cat);
    kinds_text += std::string(" ") + kind;
  }
  std::fflush(stdout);

  const std::string default_archive = work + "/default.tuv";
  const std::string stored_archive = work + "/stored.tuv";
  const std::string cat_archive = work + "/cat.tuv";
  const std::string xz_archive = work + "/corpus.tar.xz";
  const std::string destination = work + "/out";

  // (c) Archiving: tuv a at its default level (non-solid, -m3) against tar | xz -6,
  // alternating. xz runs single-threaded, as xz 5.4 does by default and as tuv a does.
  Series pack_ours, pack_xz;
  std::vector<std::string> add_default = {tuv, "a", "-q", "-y", default_archive};
  add_default.insert(add_default.end(), kinds.begin(), kinds.end());
  const std::string xz_command = "tar cf -" + kinds_text + " | xz -6 -T1 > " + quoted(xz_archive);
  for (int i = 0; i < pack_runs; i++) {
    std::fprintf(stderr, "archiving, run %d of %d\n", i + 1, pack_runs);
    run({"rm", "-f", default_archive, xz_archive});
    sync();
    pack_ours.runs.push_back(run(add_default));
    sync();
    pack_xz.runs.push_back(run_shell(xz_command));
  }
  std::vector<std::string> add_stored = {tuv, "a", "-q", "-y", "-m0", stored_archive};
  add_stored.insert(add_stored.end(), kinds.begin(), kinds.end());
  run({"rm", "-f", stored_archive});
  Series pack_stored;
  pack_stored.runs.push_back(run(add_stored));
  // The large files at the default level, non-solid, for (a).
  std::fprintf(stderr, "archiving the .cat files\n");
  std::vector<std::string> add_cats = {tuv, "a", "-q", "-y", cat_archive};
  add_cats.insert(add_cats.end(), cats.begin(), cats.end());
  run({"rm", "-f", cat_archive});
  Series pack_cats;
  pack_cats.runs.push_back(run(add_cats));

  PackedArchive folders, large;
  for (const auto& [path, out] : {std::make_pair(default_archive, &folders),
                                  std::make_pair(cat_archive, &large)}) {
    if (!load_packed(path, out)) {
      std::fprintf(stderr, "cannot read the entries of %s\n", path.c_str());
      return 1;
    }
  }
  const uint64_t folders_total = folders.unpacked_total, large_total = large.unpacked_total;
  const long default_size = file_size(default_archive), stored_size = file_size(stored_archive),
             cat_size = file_size(cat_archive), xz_size = file_size(xz_archive);

  // Every extraction must give back the corpus exactly before it is timed.
  for (const std::string& archive : {default_archive, stored_archive}) {
    make_fresh(destination);
    run({tuv, "x", archive, "-o", destination, "-y", "-q"});
    for (const std::string& kind : kinds) run({"diff", "-rq", kind, destination + "/" + kind});
  }
  make_fresh(destination);
  run({tuv, "x", cat_archive, "-o", destination, "-y", "-q"});
  for (const std::string& cat : cats) run({"cmp", cat, destination + "/" + cat});

  // Decodes one archive's entries in memory and records the times; ends the
  // benchmark on a wrong CRC.
  LzDecoder decoder;
  // The window is made outside the timed decoding, as the extractor makes it once.
  if (status_is_error(decoder.allocate())) return 1;
  auto decode_into = [&](const PackedArchive& archive, const std::string& name, Series* all,
                         Series* lz) {
    double lz_seconds = 0;
    double cpu_start = thread_cpu_seconds();
    double seconds = decode_in_memory(archive, decoder, &lz_seconds);
    double cpu = thread_cpu_seconds() - cpu_start;
    if (seconds < 0) {
      std::fprintf(stderr, "an entry of %s decoded with a wrong CRC\n", name.c_str());
      std::exit(1);
    }
    all->runs.push_back({seconds, cpu});
    lz->runs.push_back({lz_seconds, 0});
  };

  // (a) tuv x of the .cat archive against the decoder in memory on its
  // entries, alternating.
  Series decode_large, decode_large_lz, extract_large;
  for (int i = 0; i < runs; i++) {
    std::fprintf(stderr, "extracting the .cat archive, run %d of %d\n", i + 1, runs);
    decode_into(large, cat_archive, &decode_large, &decode_large_lz);
    make_fresh(destination);
    extract_large.runs.push_back(run({tuv, "x", cat_archive, "-o", destination, "-y", "-q"}));
  }

  // (b) tuv x of the stored archive against cp -r of the same folders, alternating.
  Series extract_stored, copy;
  std::vector<std::string> cp = {"cp", "-r"};
  cp.insert(cp.end(), kinds.begin(), kinds.end());
  cp.push_back(destination);
  for (int i = 0; i < runs; i++) {
    std::fprintf(stderr, "extracting the stored archive, run %d of %d\n", i + 1, runs);
    make_fresh(destination);
    extract_stored.runs.push_back(run({tuv, "x", stored_archive, "-o", destination, "-y", "-q"}));
    make_fresh(destination);
    run({"mkdir", destination});
    copy.runs.push_back(run(cp));
  }

  // The reference: the folders' default archive, decoded in memory and
  // extracted by tuv x, alternating.
  Series decode_folders, decode_folders_lz, extract_folders;
  for (int i = 0; i < runs; i++) {
    std::fprintf(stderr, "extracting the default archive of the folders, run %d of %d\n", i + 1,
                 runs);
    decode_into(folders, default_archive, &decode_folders, &decode_folders_lz);
    make_fresh(destination);
    extract_folders.runs.push_back(run({tuv, "x", default_archive, "-o", destination, "-y", "-q"}));
  }
  make_fresh(destination);

  // ---- results ----
  std::printf("load after: %s\n", load_average().c_str());
  std::printf("\nFolders: %zu files, %llu bytes in%s\n", folders.entries.size(),
              static_cast<unsigned long long>(folders_total), kinds_text.c_str());
  std::printf("  default archive (tuv a, -m3, non-solid, the default): %ld bytes, %zu of the "
              "files compressed (%llu bytes unpacked), the others stored\n",
              default_size, folders.lz_entries,
              static_cast<unsigned long long>(folders.lz_unpacked));
  std::printf("  stored archive (tuv a -m0): %ld bytes; tar | xz -6 -T1: %ld bytes "
              "(ratio tuv/xz %.3f)\n",
              stored_size, xz_size, double(default_size) / xz_size);
  std::printf("Large files: the %zu .cat files, %llu bytes\n", large.entries.size(),
              static_cast<unsigned long long>(large_total));
  std::printf("  .cat archive (tuv a, default level, non-solid): %ld bytes, %zu of the files "
              "compressed (%llu bytes unpacked), the others stored\n",
              cat_size, large.lz_entries, static_cast<unsigned long long>(large.lz_unpacked));

  std::printf("\nTimes (best of %d alternating runs for extraction, %d for archiving; wall clock)\n",
              runs, pack_runs);
  auto time_line = [](const char* label, const Series& series) {
    std::printf("  %-37s %s\n", label, format_seconds(series).c_str());
  };
  time_line("decoder in memory, .cat entries", decode_large);
  std::printf("    of which compressed entries         best %.3f s = %.0f MB/s of their output\n",
              decode_large_lz.best().wall, mbps(large.lz_unpacked, decode_large_lz.best().wall));
  time_line("tuv x .cat archive", extract_large);
  time_line("tuv x stored archive", extract_stored);
  time_line("cp -r", copy);
  time_line("decoder in memory, folder entries", decode_folders);
  time_line("tuv x default archive of the folders", extract_folders);
  time_line("tuv a (default level)", pack_ours);
  time_line("tar | xz -6 -T1", pack_xz);
  time_line("tuv a -m0 (one run)", pack_stored);
  time_line("tuv a of the .cat files (one run)", pack_cats);

  // Ours against the peer on the same bytes, from the best runs of each.
  auto goal = [](const char* name, uint64_t bytes, const Series& ours, const Series& peer, double target) {
    Goal g;
    g.name = name;
    g.ours = mbps(bytes, ours.best().wall);
    g.peer = mbps(bytes, peer.best().wall);
    g.cpu_ratio = peer.best().cpu / ours.best().cpu;
    g.target = target;
    return g;
  };
  const Goal goals[] = {
      goal("(a) tuv x .cat archive vs decoder in memory", large_total, extract_large, decode_large, 0.9),
      goal("(b) tuv x stored archive vs cp -r", folders_total, extract_stored, copy, 0.8),
      goal("(c) tuv a default level vs tar | xz -6", folders_total, pack_ours, pack_xz, 1.0),
  };

  std::printf("\nGoals (MB/s of unpacked data, best wall times; ratio = ours / peer)\n");
  std::printf("%-50s %9s %9s %7s %7s %6s  %s\n", "goal", "ours", "peer", "ratio", "cpu", "target",
              "verdict");
  for (const Goal& g : goals)
    std::printf("%-50s %9.1f %9.1f %6.2fx %6.2fx %5.2fx  %s\n", g.name.c_str(), g.ours, g.peer,
                g.ratio(), g.cpu_ratio, g.target, g.pass() ? "PASS" : "FAIL");
  std::printf("(cpu: the same ratio from user + system times, less sensitive to a loaded machine)\n");

  // What one thread that decodes and then writes the folders' files can reach
  // at best: the decoding alone plus cp's time for the same files.
  double floor_seconds = decode_folders.best().wall + copy.best().wall;
  std::printf("\nReference: folders decoded in memory + cp -r = %.3f s (%.1f MB/s); tuv x of their "
              "default archive reaches %.2fx of that\n",
              floor_seconds, mbps(folders_total, floor_seconds),
              floor_seconds / extract_folders.best().wall);

  if (!keep) run({"rm", "-rf", default_archive, stored_archive, cat_archive, xz_archive});
  return 0;
}
