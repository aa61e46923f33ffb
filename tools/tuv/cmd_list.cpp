// tuv l: lists the entries of an archive and shows its comment; with -v a
// technical listing of every header field worth knowing and, from a test
// pass, how each file was coded.
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/sub_data.h"
#include "archive/volumes.h"
#include "extract/extractor.h"
#include "extract/options.h"
#include "platform/charset.h"
#include "platform/error_state.h"
#include "tools/tuv/commands.h"
#include "tools/tuv/console_host.h"
#include "unpack/lz_decoder.h"

namespace {

// The entry's name in the ANSI code page: its Unicode name when it has one,
// else the stored OEM name; control characters escaped.
std::string display_name(const FileEntry& entry) {
  char name[PATH_BUFFER * 3];
  std::string shown = entry.name;
  if (entry.name_w[0] && wide_to_ansi(entry.name_w, name, sizeof name)) shown = name;
  else if (oem_to_ansi(entry.name, name, sizeof name)) shown = name;
#ifndef _WIN32
  // Stored with '\', shown with this system's separator.
  for (char& c : shown)
    if (c == '\\') c = '/';
#endif
  return shown_text(shown);
}

// The text is five characters wide, with a dot for each clear bit, which fits the Attr column of
// the plain listing. A file with attributes 0x21 gives ".R..A": read-only and archive.
std::string attribute_text(uint32_t attr, bool directory) {
  std::string text = directory ? "D" : ".";
  text += (attr & 0x01) ? 'R' : '.';
  text += (attr & 0x02) ? 'H' : '.';
  text += (attr & 0x04) ? 'S' : '.';
  text += (attr & 0x20) ? 'A' : '.';
  return text;
}

const char* method_text(const FileEntry& entry) {
  static const char* const names[] = {"store", "fastest", "fast", "normal", "good", "best"};
  // The range test keeps the index inside the six names: 0x33 picks names[3], "normal", and 0x36
  // is "unknown".
  if (entry.method >= 0x30 && entry.method <= 0x35) return names[entry.method - 0x30];
  return "unknown";
}

const char* host_text(uint8_t host) {
  static const char* const names[] = {"MS-DOS", "OS/2", "Windows", "Unix", "Mac OS", "BeOS"};
  // The bound comes from the array itself, so adding a name extends the range: 3 is "Unix", while
  // 6 is "unknown".
  return host < sizeof names / sizeof names[0] ? names[host] : "unknown";
}

// One entry of the technical listing; an entry split across volumes is one
// item with the volumes it starts and ends in.
struct TechnicalEntry {
  FileEntry header;  // the first part's
  // The sum over the parts, while header holds the size of the first part alone.
  uint64_t packed = 0;
  // Volumes are counted from 1, starting with the archive that was opened. Both numbers are equal
  // for an entry that is not split.
  unsigned first_volume = 0;
  unsigned last_volume = 0;
  bool decoded = false;  // the test pass reached it
  // This and the filter count stay 0 until the test pass adds to them.
  uint32_t ppm_blocks = 0;
  uint32_t filters = 0;
};

// The test pass: the extraction engine decodes every entry without writing,
// and the decoder's counts between two file lines belong to the earlier file.
struct CodingSurvey {
  // The survey points into this vector, so it must not grow or be reordered while the pass runs.
  std::vector<TechnicalEntry>* entries = nullptr;
  Extractor* extractor = nullptr;
  size_t next = 0;  // the entry the next file line is about
  // Null before the first file line, and again if there are more file lines than entries; settle
  // then adds to nobody.
  TechnicalEntry* current = nullptr;
  // The decoder's running totals as they were at the last settle.
  uint32_t ppm_mark = 0, filter_mark = 0;

  void settle() {
    const LzDecoder* decoder = extractor->decoder.lz;
    uint32_t ppm = decoder ? decoder->ppm_block_count : 0;
    uint32_t filters = decoder ? decoder->filter_run_count : 0;
    if (current) {
      current->ppm_blocks += ppm - ppm_mark;
      current->filters += filters - filter_mark;
    }
    ppm_mark = ppm;
    filter_mark = filters;
  }
};
void survey_file_started(void* context, EntryEvent event, const char* /*name*/) {
  if (event != ENTRY_STARTED) return;
  CodingSurvey& survey = *static_cast<CodingSurvey*>(context);
  survey.settle();
  // Folders get file lines too; entries come in archive order.
  survey.current = survey.next < survey.entries->size() ? &(*survey.entries)[survey.next++] : nullptr;
  if (survey.current) survey.current->decoded = true;
}

void survey_coding(const std::string& archive, const std::string& password, std::vector<TechnicalEntry>* entries) {
  ConsoleHostOptions& host = console_host_options();
  host.quiet = true;
  host.testing = true;
  host.no_prompts = true;
  ExtractOptions options;
  text_copy_bounded(options.password, password.c_str(), sizeof options.password);
  options.test_only = true;
  options.file_masks.add("*", nullptr);
  const EngineName archive_name = engine_name(archive);
  options.archive_names.add(archive_name.narrow.c_str(), archive_name.wide_or_null());
  Extractor extractor;
  CodingSurvey survey;
  survey.entries = entries;
  survey.extractor = &extractor;
  options.observer.notify = survey_file_started;
  options.observer.context = &survey;
  Status status = extractor.extract_all(options);
  if (status_is_error(status)) platform_exit_process(console_host_end_stopped_run(status));
  survey.settle();
}

std::string coding_text(const TechnicalEntry& entry) {
  // Stored files are recognised from the header, so they are named correctly even if the test pass
  // did not reach them.
  if (entry.header.method == METHOD_STORED) return "stored";
  if (!entry.decoded) return "not decoded";
  // A single PPM block is enough for "PPM", even if the file has LZ blocks too. Two PPM blocks and
  // one filter give "PPM, 1 filter".
  std::string text = entry.ppm_blocks ? "PPM" : "LZ";
  if (entry.filters) text += ", " + std::to_string(entry.filters) + (entry.filters == 1 ? " filter" : " filters");
  return text;
}

// Volume and naming come from the main header's bits, the others from what the reader has worked
// out. Two that are set are joined as in "volume, solid".
std::string flags_text(const ArchiveReader& reader) {
  uint16_t flags = reader.main_header.flags;
  std::string text;
  auto add = [&](bool on, const char* name) {
    if (on) text += (text.empty() ? "" : ", ") + std::string(name);
  };
  add(flags & MAIN_VOLUME, "volume");
  add(flags & MAIN_NEW_NAMING, "new volume names");
  add(reader.solid, "solid");
  add(reader.encrypted_headers, "encrypted headers");
  add(reader.has_comment, "comment");
  return text.empty() ? "none" : text;
}

// Whether the bytes in front of the archive hold a message block: its marker
// is spelled in two pieces so that this program never holds it whole.
bool has_message_block(const std::string& path, uint32_t prefix_size) {
  std::string bytes;
  // Without a prefix the file is not read at all.
  if (prefix_size == 0 || !read_whole_file(path, &bytes)) return false;
  // The search stops where the archive starts, so the same bytes inside packed data do not count.
  bytes.resize(std::min<size_t>(bytes.size(), prefix_size));
  return bytes.find(std::string("**") + "*messages**") != std::string::npos;
}

// A listing shows this much of a comment at most, and reads no more of it.
constexpr size_t COMMENT_SHOWN = 64 * 1024;

// 1234567 as "1,234,567".
std::string grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// The comment's first COMMENT_SHOWN bytes, and a line saying how much of it
// is not shown; with blank_line, a blank line behind it.
void print_comment(ArchiveReader& reader, bool blank_line) {
  GrowArray<uint8_t> comment;
  uint64_t stated = 0;
  if (!reader.has_comment || !get_comment_head(reader, comment, COMMENT_SHOWN, &stated) || !comment.count())
    return;
  std::printf("Comment:\n%.*s\n", static_cast<int>(comment.count()), reinterpret_cast<char*>(comment.data()));
  if (stated > COMMENT_SHOWN)
    std::printf("... %s more bytes of comment not shown\n", grouped(stated - COMMENT_SHOWN).c_str());
  if (blank_line) std::printf("\n");
}

// The entries of every volume, a split entry as one; the result is the
// number of volumes read.
unsigned read_technical_entries(ArchiveReader& reader, std::vector<TechnicalEntry>* entries) {
  unsigned volume = 1;
  while (reader.read_header() > 0) {
    if (reader.current_block_type == BLOCK_END) {
      if (!(reader.end_header.flags & END_NEXT_VOLUME) || !switch_volume(reader, nullptr)) break;
      volume++;
    }
    if (reader.current_block_type == BLOCK_FILE) {
      const FileEntry& header = reader.file_entry;
      if (header.split_before() && !entries->empty()) {
        entries->back().packed += header.full_pack_size;
        entries->back().last_volume = volume;
      } else {
        TechnicalEntry entry;
        entry.header = header;
        entry.packed = header.full_pack_size;
        entry.first_volume = entry.last_volume = volume;
        entries->push_back(entry);
      }
    }
    reader.seek_to_next();
  }
  return volume;
}

void print_technical_entry(const TechnicalEntry& entry) {
  const FileEntry& h = entry.header;
  bool directory = h.is_directory();
  std::printf("\nName: %s\n", display_name(h).c_str());
  std::printf("Type: %s\n", directory ? "folder" : "file");
  if (!directory) {
    std::printf("Size: %llu\nPacked: %llu\n", static_cast<unsigned long long>(h.full_unp_size),
                static_cast<unsigned long long>(entry.packed));
    std::printf("CRC: %08X\n", h.file_crc);
  }
  TimeStamp time;
  timestamp_from_dos(&time, h.dos_time);
  if (h.mtime.year) time = h.mtime;
  std::printf("Modified: %04d-%02d-%02d %02d:%02d:%02d\n", time.year, time.month, time.day, time.hour,
              time.minute, time.second);
  std::printf("Attributes: %s (%08X)\n", attribute_text(h.attr, directory).c_str(), h.attr);
  std::printf("Host system: %s\n", host_text(h.host_os));
  std::printf("Version needed: %u.%u\n", h.unp_ver / 10, h.unp_ver % 10);
  if (!directory) {
    std::printf("Method: %s\n", method_text(h));
    std::printf("Dictionary: %u KB\n", 64u << ((h.flags & FILE_DICTIONARY_MASK) >> 5));
    std::printf("Solid: %s\n", (h.flags & FILE_SOLID) ? "yes (continues the previous file's stream)" : "no");
    std::printf("Encrypted: %s\n", h.encrypted() ? (h.unp_ver >= NEWER_KEY_VERSION ? "yes (AES-128, newer key derivation)" : "yes (AES-128)") : "no");
    std::printf("Coding: %s\n", coding_text(entry).c_str());
  }
  if (h.flags & FILE_COMMENT) std::printf("Comment: an old-form comment in the header\n");
  if (entry.first_volume == entry.last_volume)
    std::printf("Volume: %u\n", entry.first_volume);
  else
    std::printf("Volumes: %u to %u\n", entry.first_volume, entry.last_volume);
}

int list_technical(ArchiveReader& reader, const std::string& name, const std::string& password) {
  std::printf("Archive: %s\n", name.c_str());
  if (reader.sfx_size)
    std::printf("Installer module: %u bytes, message block: %s\n", reader.sfx_size,
                has_message_block(name, reader.sfx_size) ? "yes" : "no");
  std::printf("Flags: %s\n", flags_text(reader).c_str());
  print_comment(reader, false);

  std::vector<TechnicalEntry> entries;
  unsigned volumes = read_technical_entries(reader, &entries);
  if (status_is_error(reader.failure)) return console_host_end_stopped_run(reader.failure);
  std::printf("Volumes: %u\n", volumes);
  reader.close();
  int code = g_error_state.exit_code;

  // Whether PPM blocks and filters were used is known only by decoding.
  std::string path = std::filesystem::absolute(std::filesystem::u8path(name)).u8string();
  survey_coding(path, password, &entries);

  for (const TechnicalEntry& entry : entries) print_technical_entry(entry);
  return code;
}

// What the plain listing's last line adds up.
struct ListTotals {
  uint64_t size = 0;
  uint64_t packed = 0;
  unsigned files = 0;
};

void print_list_entry(const FileEntry& entry, ListTotals* totals) {
  TimeStamp time;
  timestamp_from_dos(&time, entry.dos_time);
  if (entry.mtime.year) time = entry.mtime;
  bool directory = entry.is_directory();
  std::string ratio = "";
  if (!directory && entry.full_unp_size) ratio = std::to_string(entry.full_pack_size * 100 / entry.full_unp_size) + "%";
  std::string marks = std::string(entry.encrypted() ? "*" : "") + (entry.split_before() ? "<" : "") +
                      (entry.split_after() ? ">" : "");
  std::printf("%12llu %12llu %6s  %04d-%02d-%02d %02d:%02d %-5s %08X %-7s  %s%s\n",
              static_cast<unsigned long long>(entry.full_unp_size),
              static_cast<unsigned long long>(entry.full_pack_size), ratio.c_str(), time.year, time.month, time.day,
              time.hour, time.minute, attribute_text(entry.attr, directory).c_str(), entry.file_crc,
              directory ? "" : method_text(entry), display_name(entry).c_str(), marks.c_str());
  if (!entry.split_before()) {
    totals->files++;
    totals->size += entry.full_unp_size;
  }
  totals->packed += entry.full_pack_size;
}

// The plain listing: the comment, a line per entry of every volume and the
// totals.
int list_entries(ArchiveReader& reader, const std::string& name) {
  print_comment(reader, true);
  if (status_is_error(reader.failure)) return console_host_end_stopped_run(reader.failure);
  std::printf("Archive %s%s%s\n", name.c_str(), reader.solid ? " (solid)" : "",
              reader.encrypted_headers ? " (encrypted headers)" : "");
  std::printf("%12s %12s %6s  %-16s %-5s %-8s %-7s  %s\n", "Size", "Packed", "Ratio", "Modified", "Attr", "CRC",
              "Method", "Name");
  ListTotals totals;
  while (reader.read_header() > 0) {
    if (reader.current_block_type == BLOCK_END) {
      // A volume ends here: go on with the next one, continuation first.
      if (!(reader.end_header.flags & END_NEXT_VOLUME) || !switch_volume(reader, nullptr)) break;
    }
    if (reader.current_block_type == BLOCK_FILE) print_list_entry(reader.file_entry, &totals);
    reader.seek_to_next();
  }
  if (status_is_error(reader.failure)) return console_host_end_stopped_run(reader.failure);
  std::printf("%12llu %12llu %6s  %u entries\n", static_cast<unsigned long long>(totals.size),
              static_cast<unsigned long long>(totals.packed),
              totals.size ? (std::to_string(totals.packed * 100 / totals.size) + "%").c_str() : "", totals.files);
  return g_error_state.exit_code;
}

}  // namespace

void report_not_archive(const char* command, const std::string& name, const std::string& path) {
  std::error_code ec;
  bool empty = std::filesystem::file_size(std::filesystem::u8path(path), ec) == 0 && !ec;
  std::fprintf(stderr, "tuv %s: %s %s\n", command, name.c_str(), empty ? "is empty: it holds no archive" : "holds no archive");
}

int command_list(int argc, char** argv) {
  Arguments args;
  std::string error;
  if (!parse_arguments(argc, argv, {"-v", "--verbose"}, {"-p"}, &args, &error) || args.words.size() != 1) {
    std::fprintf(stderr, "tuv l: %s\nusage: tuv l [OPTIONS] ARCHIVE (tuv l --help)\n",
                 error.empty() ? "name one archive" : error.c_str());
    return EXIT_USAGE;
  }
  reset_error_state();
  ReaderOptions options;
  std::string password = args.value("-p");
  if (args.has("-p") && password.empty()) {
    std::fprintf(stderr, "tuv l: the password is empty\n");
    return EXIT_USAGE;
  }
  text_copy_bounded(options.password, password.c_str(), sizeof options.password);
  console_host_options().command = "l";

  ArchiveReader reader(&options);
  const EngineName archive_name = engine_name(args.words[0]);
  if (!reader.open_or_report(archive_name.narrow.c_str(), archive_name.wide_or_null())) return EXIT_OPEN;
  if (!reader.is_archive(false)) {
    if (status_is_error(reader.failure)) return console_host_end_stopped_run(reader.failure);
    // A newer version keeps the engine's warning code, as in tuv t and tuv x.
    if (is_archive_marker(reader.marker) && g_error_state.exit_code == EXIT_WARNING) {
      std::fprintf(stderr, "tuv l: %s is an archive of a newer version\n", args.words[0].c_str());
      return g_error_state.exit_code;
    }
    if (!is_archive_marker(reader.marker)) report_not_archive("l", args.words[0], args.words[0]);
    else std::fprintf(stderr, "tuv l: cannot list %s\n", args.words[0].c_str());
    set_exit_code(EXIT_FATAL);
    return g_error_state.exit_code;
  }
  if (args.has("-v") || args.has("--verbose")) return list_technical(reader, args.words[0], password);
  return list_entries(reader, args.words[0]);
}
