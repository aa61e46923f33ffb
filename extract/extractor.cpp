// The extraction run: the walk over archives, volumes and blocks, and the
// extraction of one file or folder entry with its name, questions, data, CRC
// check, time and attributes.
#include "extract/extractor.h"

#include "archive/archive_reader.h"
#include "archive/volumes.h"
#include "crypt/key_derivation.h"
#include "extract/metadata.h"
#include "extract/options.h"
#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/find.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/path.h"

namespace {

constexpr uint32_t ATTR_VOLUME_LABEL = 0x08;
// Outputs are given their final length ahead of writing only when the sizes
// are plausible: a packed size of more than 1/2048 of the unpacked size, and
// either an unpacked size below this or a packed size the archive can hold.
constexpr uint64_t PREALLOCATE_SIZE_LIMIT = 100000000;
constexpr uint64_t PREALLOCATE_MAX_RATIO = 2048;
// Below this a file is written in a few pieces at most, so there is no
// piecewise growth to spare it, and setting the length and cutting it back
// costs two more system calls for every small file of a tree.
constexpr uint64_t PREALLOCATE_MIN_SIZE = 1 << 20;
// Temporary names tried when a short alias is freed: "rtmp%d" with these steps.
constexpr int SHORT_NAME_TEMP_STEP = 123;
constexpr int SHORT_NAME_TEMP_LIMIT = 10000;
// Temporary names tried for an output before its creation counts as failed.
constexpr unsigned OUTPUT_TEMP_TRIES = 16;

template <typename Char>
bool is_name_separator(Char c) {
  return c == '\\' || c == '/';
}

// Drops empty components and those made only of dots and blanks, in place.
// The kept components keep the separator that followed them, so a trailing
// separator stays; the result never starts with one. True when it changed.
template <typename Char>
KEEP_OUT_OF_LINE bool drop_dot_components(Char* name) {
  Char* out = name;
  const Char* p = name;
  bool changed = false;
  while (*p) {
    const Char* start = p;
    bool only_dots = true;
    while (*p && !is_name_separator(*p)) {
      if (*p != '.' && *p != ' ') only_dots = false;
      p++;
    }
    bool dropped = only_dots;  // an empty component counts as dots only
    if (!dropped) {
      while (start < p) *out++ = *start++;
    }
    if (*p) {  // the separator behind the component
      if (!dropped) *out++ = *p;
      p++;
    }
    changed = changed || dropped;
  }
  *out = 0;
  return changed;
}

size_t length_of(const char* s) { return text_length(s); }
size_t length_of(const WideChar* s) { return wide_length(s); }

// The archive's names go through the sanitiser and the dot rule until
// neither changes them any more: dropping a component can bring a drive
// letter or a root to the front, which the sanitiser then removes.
template <typename Char, typename Sanitise>
KEEP_OUT_OF_LINE void make_safe(Char* name, Sanitise sanitise) {
  for (;;) {
    size_t before = length_of(name);
    sanitise(name);
    bool dropped = drop_dot_components(name);
    if (!dropped && length_of(name) == before) return;
  }
}

// The start of a name that is too long, for the message that names it.
constexpr size_t NAME_START_SHOWN = 48;

// The sizes test of the limits above, written as a division so that no
// product can overflow.
bool worth_preallocating(const FileEntry& entry, int64_t archive_size) {
  return entry.full_unp_size >= PREALLOCATE_MIN_SIZE &&
         entry.full_pack_size > entry.full_unp_size / PREALLOCATE_MAX_RATIO &&
         (entry.full_unp_size < PREALLOCATE_SIZE_LIMIT || uint64_t(archive_size) > entry.full_pack_size);
}

const WideChar* wide_or_none(const WideChar* wide) { return wide && wide[0] ? wide : nullptr; }

// The temporary name of an output: ".NAME.tuvpartN" in the folder of the
// final name, or ".tuvpartN" there when the long form would not fit. leaf is
// where the final component starts.
template <typename Char>
bool make_temp_name(const Char* name, size_t leaf, Char* temp, unsigned number) {
  char suffix[24];
  format_text(suffix, ".tuvpart%u", number);
  size_t length = length_of(name);
  size_t suffix_length = text_length(suffix);
  if (leaf + suffix_length > size_t(MAX_PATH_CHARS)) return false;
  size_t at = 0;
  for (; at < leaf; at++) temp[at] = name[at];
  if (length + 1 + suffix_length <= size_t(MAX_PATH_CHARS)) {
    temp[at++] = '.';
    for (size_t i = leaf; i < length; i++) temp[at++] = name[i];
  }
  for (size_t i = 0; i < suffix_length; i++) temp[at++] = Char(suffix[i]);
  temp[at] = 0;
  return true;
}

}  // namespace

// Streams and device names are renamed last: the components are final then.
int make_archived_name_safe(char* name) {
  make_safe(name, [](char* n) { sanitize_archived_name(n, n); });
  return rename_unsafe_components(name);
}

int make_archived_name_safe_w(WideChar* name) {
  make_safe(name, [](WideChar* n) { sanitize_archived_name_w(n, n); });
  return rename_unsafe_components_w(name);
}

Extractor::Extractor()
    : file_count(0),
      not_archive_count(0),
      newer_archive_count(0),
      run(nullptr),
      prev_extracted(false),
      output_is_new(false),
      writing_temp(false),
      reading(nullptr),
      signature_seen(false),
      testing(false),
      folder_length(0),
      dest_prefix_length(0),
      shown_from(0) {
  stop = STATUS_OK;
  dest_name[0] = 0;
  dest_name_w[0] = 0;
}

KEEP_OUT_OF_LINE Status Extractor::extract_all(ExtractOptions& options) {
  testing = options.test_only;
  run = &options;
  set_destination(options);
  char name[PATH_BUFFER];
  WideChar wide[PATH_BUFFER];
  options.archive_names.rewind();
  while (!status_is_error(stop) && options.archive_names.next_name(name, wide, PATH_BUFFER))
    extract_archive(options, name, wide_or_none(wide));
  if (!status_is_error(stop) && file_count == 0) set_exit_code(EXIT_WARNING);
  // Neither the password nor a key derived from it outlives the run, which
  // ended or stopped.
  mem_fill(options.password, 0, sizeof options.password);
  key_cache_clear();
  run = nullptr;
  return stop;
}

void Extractor::set_destination(const ExtractOptions& options) {
  dest_prefix_length = text_length(options.destination);
}


KEEP_OUT_OF_LINE void Extractor::extract_archive(ExtractOptions& options, const char* name, const WideChar* wide) {
  ArchiveReader reader(&options);
  if (!reader.open_or_report(name, wide)) {
    set_exit_code(EXIT_OPEN);
    return;
  }
  if (!reader.is_archive(true)) {
    stop = reader.failure;
    if (status_is_error(stop)) return;
    if (extension_equals(name, "tuv")) set_exit_code(EXIT_WARNING);
    // With damaged main headers tolerated, a marker is refused only for a newer version.
    if (!is_archive_marker(reader.marker)) not_archive_count++;
    else newer_archive_count++;
    return;
  }
  // A wrong password for encrypted headers closes the archive.
  if (!reader.is_open()) return;

  // Names are joined to the destination by the system; the whole path must
  // fit the 1023 characters every full name of the run is held in.
  char folder[PATH_BUFFER];
  full_path(dest_prefix_length ? options.destination : ".", folder);
  folder_length = text_length(folder);
  // The destination's own separator is the one counted in front of a name.
  if (dest_prefix_length && folder_length && is_separator(folder[folder_length - 1])) folder_length--;

  pipeline.archive_size = reader.length();
  pipeline.continues_next = false;
  prev_extracted = false;
  signature_seen = false;
  // The filters of each archive get the floor of their work anew.
  decoder.start_archive();
  reading = &reader;
  while (extract_current(options, reader, reader.read_header())) {
  }
  reading = nullptr;
  if (!status_is_error(stop)) stop = reader.failure;
  if (status_is_error(stop)) return;
  apply_folder_times();
}

KEEP_OUT_OF_LINE void Extractor::apply_folder_times() {
  // Files created in a folder change its modification time, so folders get
  // theirs once everything of the archive is in place.
  char name[PATH_BUFFER];
  size_t index = 0;
  folder_names.rewind();
  while (folder_names.next_name(name, nullptr, PATH_BUFFER) && index < folder_times.count())
    set_times_by_name(name, &folder_times[index++], nullptr, nullptr);
  folder_names.clear();
  folder_times.reset();
}

KEEP_OUT_OF_LINE bool Extractor::extract_current(ExtractOptions& options, ArchiveReader& reader, int32_t size) {
  if (status_is_error(reader.failure)) return false;
  if (size <= 0 && !resume_in_next_volume(reader)) return false;
  if (reader.current_block_type != BLOCK_FILE) return extract_other_block(options, reader);

  prev_extracted = false;
  if (signature_seen) return false;  // nothing behind an authenticity block

  FileEntry& entry = reader.file_entry;
  char arc_name[PATH_BUFFER];
  WideChar arc_name_w[PATH_BUFFER];
  bool matched = is_process_file(options, entry.name) != 0;
  int renamed = safe_entry_names(entry, arc_name, arc_name_w);

  // A volume label carries no data.
  if (entry.host_os <= HOST_WINDOWS && (entry.attr & ATTR_VOLUME_LABEL)) {
    reader.seek_to_next();
    return true;
  }
  if (entry.flags & FILE_VERSION) matched = false;
  if (entry.host_os > HOST_WINDOWS) entry.attr = entry.is_directory() ? ATTR_DIRECTORY : ATTR_ARCHIVE;

  pipeline.continues_next = entry.split_after();
  pipeline.next_volume_missing = false;
  reader.seek(reader.next_block_pos - int64_t(entry.full_pack_size), SEEK_FROM_START);

  if (matched) matched = name_fits(entry, arc_name, arc_name_w, renamed);
  bool skip_solid = false;
  bool extract = false;
  if (!matched) {
    // A solid stream must still be decoded through the entry.
    skip_solid = reader.solid;
    if (!skip_solid) return finish_entry(reader, extract);
  }

  if (renamed && !skip_solid) say_renamed(entry.name, arc_name);
  notify_entry(options, ENTRY_STARTED, arc_name);
  if (!report_file(arc_name, skip_solid)) return false;
  if (entry.encrypted() && !have_password(options, arc_name)) return false;
  join_dest_name(arc_name, (entry.flags & FILE_UNICODE) ? arc_name_w : nullptr);

  // A part continued from the previous volume never starts a file.
  const bool known = method_known(entry, arc_name);
  extract = !skip_solid && !entry.split_before() && known;

  if (entry.is_directory()) {
    bool go_on = extract && !skip_solid;
    if (go_on && testing) file_count++;  // a folder has nothing to test
    else if (go_on) extract_folder(reader);
    if (status_is_error(stop)) return false;
    reader.seek_to_next();  // a folder has no data; never read any as headers
    return true;
  }

  return extract_file(reader, arc_name, extract, skip_solid);
}

bool Extractor::resume_in_next_volume(ArchiveReader& reader) {
  // The header walk has ended while the last entry goes on in a further
  // volume: carry on there with the block the switch has read.
  if (!pipeline.continues_next) return false;
  if (!switch_volume(reader, nullptr)) {
    set_exit_code(EXIT_WARNING);
    return false;
  }
  signature_seen = false;
  return true;
}

void Extractor::say_renamed(const char* stored, const char* arc_name) {
  // Not an error line: the entry is written all the same, and an installer
  // goes on to its Setup program without a question to nobody.
  char line[PATH_BUFFER];
  format_text(line, load_message(MSG_NAME_RENAMED), stored, arc_name);
  log_text(line);
  set_exit_code(EXIT_WARNING);
}

KEEP_OUT_OF_LINE bool Extractor::method_known(const FileEntry& entry, const char* arc_name) {
  if (entry.unp_ver == PLAIN_UNPACK_VERSION || entry.unp_ver == NEWER_KEY_VERSION || entry.method == METHOD_STORED)
    return true;
  log_message(load_message(MSG_UNKNOWN_METHOD), arc_name);
  set_exit_code(EXIT_WARNING);
  return false;
}

bool Extractor::extract_other_block(ExtractOptions& options, ArchiveReader& reader) {
  const uint32_t type = reader.current_block_type;
  // A damaged block is no authenticity block: the entries behind it are
  // still extracted.
  if (((type == BLOCK_AUTH_OLD || type == BLOCK_AUTH) && reader.block.crc == reader.last_header_crc) ||
      (type == BLOCK_SUBDATA && text_equal(reader.subdata_entry.name, "AV")))
    signature_seen = true;
  if (type == BLOCK_SUBDATA && prev_extracted) {
    stop = apply_sub_data(options, reader, dest_name, wide_or_none(dest_name_w));
    if (status_is_error(stop)) return false;
  }
  if (type == BLOCK_END) {
    if (!(reader.end_header.flags & END_NEXT_VOLUME)) return false;
    if (!switch_volume(reader, nullptr)) {
      set_exit_code(EXIT_WARNING);
      return false;
    }
    signature_seen = false;
    // Read the block the switch has found once more.
    reader.seek(reader.cur_block_pos, SEEK_FROM_START);
    return true;
  }
  reader.seek_to_next();
  return true;
}

int Extractor::safe_entry_names(FileEntry& entry, char* arc_name, WideChar* arc_name_w) {
  // The archived name in the ANSI code page, its Unicode form when there is
  // one, both made safe to join to the destination.
  oem_to_ansi(entry.name, entry.name, PATH_BUFFER);
  text_copy(arc_name, entry.name);
  arc_name_w[0] = 0;
  int renamed = NAME_KEPT;
  if (entry.flags & FILE_UNICODE) {
    wide_copy(arc_name_w, entry.name_w);
    renamed = make_archived_name_safe_w(arc_name_w);
    char converted[PATH_BUFFER];
    if (wide_to_ansi(arc_name_w, converted, PATH_BUFFER) && name_is_acceptable(converted))
      text_copy(arc_name, converted);
  }
  return renamed | make_archived_name_safe(arc_name);
}

bool Extractor::name_fits(const FileEntry& entry, char* arc_name, const WideChar* arc_name_w,
                          int renamed) {
  // A name cut to fit, in the header or joined to the destination, could
  // name another entry's file.
  size_t length = text_length(arc_name);
  if (wide_length(arc_name_w) > length) length = wide_length(arc_name_w);
  bool fits = dest_prefix_length + length <= size_t(MAX_PATH_CHARS) &&
              (testing || folder_length + 1 + length <= size_t(MAX_PATH_CHARS));
  if (!entry.name_too_long && !(renamed & NAME_NO_ROOM) && fits) return true;
  // Only the start is named from here on, a skipped line in a solid
  // archive too: the name is never used for a file.
  arc_name[narrow_fit_length(arc_name, NAME_START_SHOWN)] = 0;
  log_message(load_message(MSG_NAME_TOO_LONG), arc_name);
  set_exit_code(EXIT_WARNING);
  return false;
}

bool Extractor::have_password(ExtractOptions& options, const char* arc_name) {
  // The run's one slot: what is typed here also opens the entry's security
  // data and streams, and every later entry and archive of the run.
  if (options.password[0]) return true;
  if (ask_password(arc_name, options.password) && options.password[0]) return true;
  options.password[0] = 0;
  log_error(nullptr);
  log_error(load_message(MSG_WRONG_PASSWORD), arc_name);
  return false;
}

void Extractor::join_dest_name(const char* arc_name, const WideChar* arc_name_w) {
  // name_fits has made sure that the whole fits.
  text_copy(text_copy(dest_name, run->destination), arc_name);
  shown_from = dest_prefix_length;
  dest_name_w[0] = 0;
  if (arc_name_w && arc_name_w[0]) wide_append(wide_copy(dest_name_w, run->destination_w), arc_name_w);
}

KEEP_OUT_OF_LINE void Extractor::extract_folder(ArchiveReader& reader) {
  FileEntry& entry = reader.file_entry;
  file_count++;
  const WideChar* wide = wide_or_none(dest_name_w);
  // A folder below a link would be made wherever the link leads.
  bool below_link = path_has_link(dest_name, wide);
  bool created = !below_link && create_directory(dest_name, wide, entry.attr) == CREATE_DIR_OK;
  bool existed = false;
  if (!created && !below_link) {
    uint32_t attributes = get_attributes(dest_name, wide);
    existed = attributes != INVALID_ATTRIBUTES;
    if (is_link(dest_name, wide) || (existed && !is_directory_attribute(attributes))) {
      // A file or a link stands in the way: it goes only if the user agrees,
      // and a link is never taken for the folder it leads to.
      bool rejected = false;
      create_output(nullptr, dest_name, dest_name_w, entry.dos_time, entry.full_unp_size, &rejected);
      if (status_is_error(stop)) return;
      wide = wide_or_none(dest_name_w);
      existed = false;
    }
    create_all_folders(dest_name, wide, true);
    created = create_directory(dest_name, wide, entry.attr) == CREATE_DIR_OK;
  }

  if (created) {
    prev_extracted = true;
  } else if (existed) {
    set_attributes_by_name(dest_name, wide, entry.attr);
    prev_extracted = true;
  } else {
    log_message(load_message(MSG_CANNOT_CREATE_FOLDER), shown(dest_name));
    set_exit_code(EXIT_CREATE);
  }
  if (prev_extracted && entry.mtime.year != 0) {
    folder_names.add(dest_name);
    folder_times.push(entry.mtime);
  }
}

KEEP_OUT_OF_LINE bool Extractor::extract_file(ArchiveReader& reader, const char* arc_name, bool extract,
                             bool skip_solid) {
  FileEntry& entry = reader.file_entry;
  FileHandle output;
  // A test decodes and checks like an extraction and writes nowhere.
  bool test_only = extract && testing;
  if (extract && !testing) extract = open_file_output(output, entry);
  if (status_is_error(stop)) return false;

  // In a solid archive an entry that is not written is still decoded, so
  // that the entries behind it decode correctly.
  if (!extract && reader.solid) skip_solid = test_only = extract = true;
  if (!extract) return finish_entry(reader, extract);

  if (!skip_solid) {
    // Only a name that existed can be a device or a pipe.
    if (!test_only && !output_is_new && output.is_char_or_pipe()) {
      stop = write_error(shown(dest_name));
      return false;
    }
    file_count++;
  }

  start_file_data(reader, output, test_only, skip_solid);
  const bool preallocated = !test_only && !reader.broken_header &&
                            worth_preallocating(entry, pipeline.archive_size) &&
                            output.preallocate(entry.full_unp_size);
  // A part continued from the previous volume never starts a stream.
  if (!entry.split_before())
    stop = decoder.decode(pipeline, entry, int64_t(entry.full_unp_size), (entry.flags & FILE_SOLID) != 0);
  // A failed read or write has been reported and stops the run; the output
  // goes with its object.
  if (!status_is_error(stop)) stop = status_is_error(output.failure) ? output.failure : reader.failure;
  if (status_is_error(stop)) return false;
  if (reader.is_open()) reader.seek_to_next();

  // After a volume change the entry holds the last part's header, whose CRC
  // covers the whole file.
  bool broken = false;
  if (!skip_solid && ~pipeline.unpacked_crc != entry.file_crc) {
    log_message(load_message(entry.encrypted() ? MSG_ENCRYPTED_CRC_FAILED : MSG_CRC_FAILED),
                arc_name);
    broken = true;
    set_exit_code(EXIT_CRC);
  }
  // A broken output is left unclosed: its object deletes it.
  if (!test_only && !broken) complete_output(output, entry, preallocated);
  if (status_is_error(stop)) return false;
  return finish_entry(reader, extract);
}

bool Extractor::open_file_output(FileHandle& output, const FileEntry& entry) {
  bool rejected = false;
  if (create_output(&output, dest_name, dest_name_w, entry.dos_time, entry.full_unp_size, &rejected))
    return true;
  if (rejected) return false;
  log_message(load_message(MSG_CANNOT_CREATE), shown(dest_name));
  set_exit_code(EXIT_CREATE);
  char* below_dest = const_cast<char*>(shown(dest_name));
  if (name_is_acceptable(below_dest)) return false;
  // Try once more with the characters the file system refuses replaced.
  replace_forbidden_characters(below_dest);
  dest_name_w[0] = 0;
  create_all_folders(dest_name, nullptr, true);
  if (create_output(&output, dest_name, dest_name_w, entry.dos_time, entry.full_unp_size, &rejected))
    return true;
  log_message(load_message(MSG_CANNOT_CREATE), shown(dest_name));
  return false;
}

void Extractor::start_file_data(ArchiveReader& reader, FileHandle& output, bool test_only,
                                bool skip_solid) {
  const FileEntry& entry = reader.file_entry;
  pipeline.packed_read = 0;
  pipeline.unpacked_written = 0;
  pipeline.unpacked_crc = 0xFFFFFFFF;
  pipeline.packed_crc = 0xFFFFFFFF;
  pipeline.set_decryption(entry.encrypted() ? entry.unp_ver : 0, run->password,
                          entry.has_salt() ? entry.salt : nullptr, entry.unp_ver >= NEWER_KEY_VERSION);
  pipeline.packed_left = int64_t(entry.full_pack_size);
  pipeline.set_files(&reader, &output);
  pipeline.test_mode = test_only;
  pipeline.skip_unpacked_crc = skip_solid;
}

void Extractor::complete_output(FileHandle& output, const FileEntry& entry, bool preallocated) {
  // Data that ended short of a preallocated length must not leave the
  // unwritten rest behind.
  if (preallocated) output.truncate();
  output.set_times(&entry.mtime, nullptr, nullptr);
  output.close();
  if (status_is_error(output.failure)) {
    stop = output.failure;
    return;
  }
  // Only a complete file takes the final name, in one step; its attributes
  // come after, so that a read-only file can still be renamed or removed.
  if (writing_temp && !replace_file(output.name, wide_or_none(output.wide_name), dest_name,
                                    wide_or_none(dest_name_w))) {
    output.close_and_delete();
    log_message(load_message(MSG_CANNOT_CREATE), shown(dest_name));
    set_exit_code(EXIT_CREATE);
    return;
  }
  if (!output_is_new || !new_file_has_attributes(entry.attr))
    set_attributes_by_name(dest_name, wide_or_none(dest_name_w), entry.attr);
  prev_extracted = true;
}

bool Extractor::finish_entry(ArchiveReader& reader, bool extract) {
  if (pipeline.next_volume_missing || !reader.is_open()) return false;
  if (!extract && !reader.solid) reader.seek_to_next();
  return true;
}

bool Extractor::create_output(FileHandle* output, char* name, WideChar* wide, uint32_t dos_time,
                              uint64_t size, bool* rejected) {
  *rejected = false;
  output_is_new = true;
  writing_temp = false;
  bool short_name_tried = false;
  for (;;) {
    const WideChar* named_wide = wide_or_none(wide);
    if (path_has_link(name, named_wide)) return false;
    // A link is there even when it leads nowhere.
    if (!file_exists(name, named_wide) && !is_link(name, named_wide)) break;
    output_is_new = false;
    if (is_archive_being_read(name, named_wide)) return false;
    if (!short_name_tried) {
      short_name_tried = true;
      if (free_short_name(name, named_wide)) continue;
    }
    Existing choice = decide_existing(name, wide, dos_time, size);
    if (choice == EXISTING_KEEP) {
      *rejected = true;
      return false;
    }
    if (choice == EXISTING_REPLACE) break;
  }

  const WideChar* use_wide = wide_or_none(wide);
  if (!output) {
    // A read-only file or a missing folder may stand in the way; a link's
    // attributes may be those of what it leads to.
    if (!is_link(name, use_wide)) clear_attributes(name, use_wide);
    create_all_folders(name, use_wide, true);
    return delete_file(name, use_wide);
  }
  // A pipe or a device is written in place; it cannot be renamed over, nor
  // can a folder, which is refused before anything is decoded.
  uint32_t attributes = get_attributes(name, use_wide);
  if (!output_is_new && attributes != INVALID_ATTRIBUTES && !is_link(name, use_wide)) {
    if (attributes & ATTR_DIRECTORY) return false;
    if (attributes & ATTR_DEVICE) return output->create(name, use_wide);
  }
  return create_temp_output(output, name, use_wide);
}

Extractor::Existing Extractor::decide_existing(char* name, WideChar* wide, uint32_t dos_time,
                                               uint64_t size) {
  if (run->overwrite == OVERWRITE_ALL) return EXISTING_REPLACE;
  if (run->overwrite == OVERWRITE_NONE) {
    notify_entry(*run, ENTRY_KEPT, shown(name));
    return EXISTING_KEEP;
  }
  char answer = 0;
  char asked[PATH_BUFFER];
  text_copy_bounded(asked, shown(name), PATH_BUFFER);
  ask_overwrite(&answer, asked, uint32_t(size), dos_time);
  switch (answer) {
    case ANSWER_REPLACE_ALL:
      run->overwrite = OVERWRITE_ALL;
      [[fallthrough]];
    case ANSWER_REPLACE:
      return EXISTING_REPLACE;
    case ANSWER_KEEP_ALL:
      run->overwrite = OVERWRITE_NONE;
      [[fallthrough]];
    case ANSWER_KEEP:
      return EXISTING_KEEP;
    case ANSWER_RENAME:
      take_new_name(name, asked);
      if (wide) wide[0] = 0;
      return EXISTING_LOOK_AGAIN;
    case ANSWER_CANCEL:
      stop = STATUS_USER_BREAK;
      return EXISTING_KEEP;
    default:
      return EXISTING_LOOK_AGAIN;  // no answer: ask again
  }
}

void Extractor::take_new_name(char* name, const char* asked) {
  char renamed[PATH_BUFFER];
  if (name_part(asked) == asked) {
    copy_folder_part(name, renamed);
  } else {
    // A name with a folder is taken below the destination, as the question
    // named the existing one, unless it is a full path of its own.
    bool full = is_separator(asked[0]) || (asked[0] && is_drive_colon(asked[1]));
    text_copy(renamed, full ? "" : run->destination);
    if (full) shown_from = 0;
  }
  size_t folder_length = text_length(renamed);
  size_t keep = narrow_fit_length(asked, size_t(MAX_PATH_CHARS) - folder_length);
  mem_copy(renamed + folder_length, asked, keep);
  renamed[folder_length + keep] = 0;
  text_copy(name, renamed);
}

bool Extractor::create_temp_output(FileHandle* output, const char* name, const WideChar* wide) {
  char temp[PATH_BUFFER];
  WideChar temp_w[PATH_BUFFER];
  temp_w[0] = 0;
  static unsigned temp_number;
  for (unsigned tries = 0; tries < OUTPUT_TEMP_TRIES; tries++) {
    unsigned number = ++temp_number;
    if (!make_temp_name(name, size_t(name_part(name) - name), temp, number)) return false;
    if (wide && !make_temp_name(wide, size_t(name_part_w(wide) - wide), temp_w, number))
      return false;
    const WideChar* temp_wide = wide_or_none(temp_w);
    // Created exclusively: a name somebody else has taken, a link among
    // them, is never written through.
    bool made = output->create(temp, temp_wide, true);
    if (!made && tries == 0) {
      create_all_folders(name, wide, true);  // a missing folder may stand in the way
      made = output->create(temp, temp_wide, true);
    }
    if (made) {
      output->report_name = shown(name);
      writing_temp = true;
      output_is_new = true;  // what is written is a new file
      return true;
    }
    // Only a name that is taken is worth another number.
    if (!file_exists(temp, temp_wide)) return false;
  }
  return false;
}

bool Extractor::is_archive_being_read(const char* name, const WideChar* wide) {
  if (!reading) return false;
  if (reading->is_same_file(name, wide)) return true;
  if (!(reading->main_header.flags & MAIN_VOLUME)) return false;
  // The volumes still to come are read by their names.
  char volume[PATH_BUFFER];
  text_copy(volume, reading->name);
  const bool old_scheme = (reading->main_header.flags & MAIN_NEW_NAMING) == 0;
  while (next_volume_name(volume, old_scheme)) {
    FileHandle other;
    if (!other.open(volume, nullptr)) return false;
    if (other.is_same_file(name, wide)) return true;
  }
  return false;
}

bool Extractor::free_short_name(const char* name, const WideChar* wide) {
  FindData found;
  if (!find_one(name, wide, &found)) return false;
  const char* long_name = name_part(found.name);
  if (!long_name[0] || !found.short_name[0]) return false;
  if (compare_no_case(long_name, found.short_name) == 0) return false;
  if (compare_no_case(name_part(name), found.short_name) != 0) return false;

  char folder[PATH_BUFFER];
  copy_folder_part(name, folder);
  char temp[PATH_BUFFER];
  bool free_temp = false;
  for (int number = 0; number < SHORT_NAME_TEMP_LIMIT && !free_temp;
       number += SHORT_NAME_TEMP_STEP) {
    char leaf[32];
    format_text(leaf, "rtmp%d", number);
    if (text_length(folder) + text_length(leaf) > size_t(MAX_PATH_CHARS)) return false;
    text_copy(temp, folder);
    text_append(temp, leaf);
    free_temp = !file_exists(temp, nullptr);
  }
  if (!free_temp) return false;
  if (!rename_file(found.name, temp)) return false;

  // A placeholder holds the alias while the file comes back under its long
  // name, which then gets another alias.
  FileHandle placeholder;
  bool placed = !file_exists(name, nullptr) && placeholder.create(name, nullptr);
  bool back = rename_file(temp, found.name);
  if (placed) placeholder.close_and_delete();
  // Never leave the file under the temporary name.
  if (!back) rename_file(temp, found.name);
  return true;
}
