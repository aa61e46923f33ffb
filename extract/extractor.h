// The extraction run: walks every archive named in the options, volume after
// volume, and turns each file header into an output file or folder below the
// options' destination: selection, safe destination names, the overwrite
// policy and password questions, decoding through the data pipeline, the CRC
// check, times and attributes, and the sub-data that follows an entry.
#pragma once
#include <stdint.h>

#include "archive/data_pipeline.h"
#include "archive/entry_data.h"
#include "extract/options.h"
#include "platform/file.h"
#include "platform/runtime.h"
#include "platform/status.h"
#include "platform/timestamp.h"

class ArchiveReader;

class Extractor {
public:
  Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // Every archive of the options in order. STATUS_OK when the run went to its
  // end (a run that creates nothing records exit code 1), else the failure
  // that stopped it, for the host's orderly end. At its end, or where it
  // stopped, the options' password and the key cache are wiped.
  Status extract_all(ExtractOptions& options);
  // One archive with all its volumes.
  void extract_archive(ExtractOptions& options, const char* name, const WideChar* wide);
  // Handles the block that read_header has just read (size: what it
  // returned). False ends the archive.
  bool extract_current(ExtractOptions& options, ArchiveReader& reader, int32_t size);

  // Creates the output file under name (and wide, when given), or with no
  // output file clears the way for a folder of that name, asking before
  // anything existing is replaced (a link too, dangling or not), as the run's
  // overwrite policy says or, when it says to ask, as the host answers. The
  // question may rename: name then holds the new name and wide is emptied.
  // *rejected: the existing file stays. A cancel stops the run (stop becomes
  // STATUS_USER_BREAK). Refused without a question: a name below a link, and
  // the archive being read. A file is created under a temporary name
  // (writing_temp). Needs run.
  bool create_output(FileHandle* output, char* name, WideChar* wide, uint32_t dos_time,
                     uint64_t size, bool* rejected);
  // Frees a name that an existing file occupies only through its short (8.3)
  // alias, by renaming that file away and back so that it gets another alias.
  bool free_short_name(const char* name, const WideChar* wide);
  // Whether the name is the archive being read or a later volume of it, as
  // the same file under any name.
  bool is_archive_being_read(const char* name, const WideChar* wide);

  DataPipeline pipeline;
  // The file data's decoder lives for the whole run, so that a solid stream
  // continues from entry to entry.
  EntryDecoder decoder;
  Status stop;  // the failure that stopped the run, STATUS_OK while it goes on
  uint32_t file_count;                      // files and folders created in this run
  uint32_t not_archive_count;  // archives named in the run in which no archive was found
  uint32_t newer_archive_count;  // ... or one of a newer version than this reader
  // The options of the run in progress: the one place of its password and
  // overwrite policy.
  ExtractOptions* run;
  bool prev_extracted;     // the last entry was created: its sub-data applies to it
  bool output_is_new;      // create_output found nothing under the name
  // The output is written under a temporary name in its folder and takes the
  // final name only when it is complete.
  bool writing_temp;
  ArchiveReader* reading;  // the archive being extracted, while it is
  bool signature_seen;     // an authenticity block ends the current volume's files
  bool testing;  // the run's options ask for a test: nothing is created
  size_t folder_length;  // of the destination's full path, in the current archive
  // The length of the run's destination, which is joined in front of every
  // name.
  size_t dest_prefix_length;
  size_t shown_from;  // where dest_name goes on below the destination
  char dest_name[PATH_BUFFER];
  WideChar dest_name_w[PATH_BUFFER];  // empty when the entry has no Unicode name
  // Folders made or found in this archive and their times, set at its end.
  NameList folder_names;
  GrowArray<TimeStamp> folder_times;

  // dest_name (or a name create_output made of it) as messages and
  // questions show it: relative to the destination when it lies there.
  const char* shown(const char* name) const { return name + shown_from; }

private:
  // The destination of the run, set up once at its start.
  void set_destination(const ExtractOptions& options);
  // The header walk has ended: true when the last entry goes on in the next
  // volume, which is then open.
  bool resume_in_next_volume(ArchiveReader& reader);
  // An entry written under another name than its own: said, and a warning.
  void say_renamed(const char* stored, const char* arc_name);
  // False (and said, a warning) for a method or version this reader lacks.
  bool method_known(const FileEntry& entry, const char* arc_name);
  // A block other than a file header: sub-data, authenticity, volume end.
  bool extract_other_block(ExtractOptions& options, ArchiveReader& reader);
  // The entry's archived names made safe, narrow and (for a Unicode entry)
  // wide; the result is what make_archived_name_safe returned for either.
  int safe_entry_names(FileEntry& entry, char* arc_name, WideChar* arc_name_w);
  // False (and said) when the entry's name was cut or would not fit behind
  // the destination: such an entry is skipped, never written under a cut name.
  bool name_fits(const FileEntry& entry, char* arc_name, const WideChar* arc_name_w, int renamed);
  // The run's password for an encrypted entry, asked for when it has none.
  // False when none was given: the archive ends there.
  bool have_password(ExtractOptions& options, const char* arc_name);
  // dest_name and dest_name_w: the destination and the entry's safe name.
  void join_dest_name(const char* arc_name, const WideChar* arc_name_w);
  // What is to become of an existing name: the run's policy, or the host's
  // answer when the policy is to ask.
  enum Existing { EXISTING_REPLACE, EXISTING_KEEP, EXISTING_LOOK_AGAIN };
  Existing decide_existing(char* name, WideChar* wide, uint32_t dos_time, uint64_t size);
  // A new name from the overwrite question: a bare name keeps the entry's
  // folder, one with a folder stands for itself below the destination.
  void take_new_name(char* name, const char* asked);
  // The output under a fresh temporary name beside name.
  bool create_temp_output(FileHandle* output, const char* name, const WideChar* wide);
  void extract_folder(ArchiveReader& reader);
  // Gives the folders of the archive their times, after their files.
  void apply_folder_times();
  bool extract_file(ArchiveReader& reader, const char* arc_name, bool extract, bool skip_solid);
  // Creates the entry's output under dest_name, once more with a corrected
  // name when the first name is unusable; false when nothing is created.
  bool open_file_output(FileHandle& output, const FileEntry& entry);
  // Sets the pipeline up for the current file entry's data.
  void start_file_data(ArchiveReader& reader, FileHandle& output, bool test_only, bool skip_solid);
  // A complete output takes its time, its final name and its attributes.
  void complete_output(FileHandle& output, const FileEntry& entry, bool preallocated);
  // The end of an entry: false when the archive cannot go on; an entry that
  // was neither extracted nor decoded is stepped over.
  bool finish_entry(ArchiveReader& reader, bool extract);
};

// Makes an archived name safe to join to the destination, in place: the
// sanitiser's rules (drive letters, network roots, leading separators and
// parent steps go), and in addition every empty component and every one made
// only of dots and blanks is dropped, since the system may read one such as
// ".. " as a parent step; the two steps repeat until neither changes the name.
// The wide form follows the same rules. Then streams and device names are
// renamed (rename_unsafe_components); the result is what that returns.
int make_archived_name_safe(char* name);
int make_archived_name_safe_w(WideChar* name);
