// The extraction run: walks every archive named in the options, volume after
// volume, and turns each file header into an output file or folder below the
// current folder (the destination): selection, safe destination names, the
// overwrite and password questions, decoding through the data pipeline, the
// CRC check, times and attributes, and the sub-data that follows an entry.
#pragma once
#include <stdint.h>

#include "archive/data_pipeline.h"
#include "extract/options.h"
#include "platform/file.h"
#include "platform/runtime.h"
#include "platform/timestamp.h"

class ArchiveReader;
class LzDecoder;

constexpr int EXTRACT_PASSWORD_BUFFER = 128;

class Extractor {
public:
  // The decoder is allocated for the first compressed entry (a failure is the
  // memory error) and lives for the rest of the run, so that a solid stream
  // continues from entry to entry.
  Extractor();
  // Destroys the decoder, if any, and wipes the password.
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // Every archive of the options in order. STATUS_OK when the run went to its
  // end (a run that creates nothing records exit code 1), else the failure
  // that stopped it, for the host's orderly end.
  Status extract_all(ExtractOptions& options);
  // One archive with all its volumes.
  void extract_archive(ExtractOptions& options, const char* name, const WideChar* wide);
  // Handles the block that read_header has just read (size: what it
  // returned). False ends the archive.
  bool extract_current(ExtractOptions& options, ArchiveReader& reader, int32_t size);

  // Creates the output file under name (and wide, when given), or with no
  // output file clears the way for a folder of that name, asking before
  // anything existing is replaced (a link too, dangling or not). The question
  // may rename: name then holds the new name and wide is emptied. *rejected:
  // the user kept the existing file. A cancel stops the run (stop becomes
  // STATUS_USER_BREAK). Refused without a question: a name below a link, and
  // the archive being read. A file is created under a temporary name
  // (writing_temp).
  bool create_output(FileHandle* output, char* name, WideChar* wide, uint32_t dos_time,
                     uint64_t size, bool* rejected);
  // Frees a name that an existing file occupies only through its short (8.3)
  // alias, by renaming that file away and back so that it gets another alias.
  bool free_short_name(const char* name, const WideChar* wide);
  // Whether the name is the archive being read or a later volume of it, as
  // the same file under any name.
  bool is_archive_being_read(const char* name, const WideChar* wide);

  DataPipeline pipeline;
  LzDecoder* decoder;  // none until the first compressed entry
  Status stop;  // the failure that stopped the run, STATUS_OK while it goes on
  uint32_t file_count;                      // files and folders created in this run
  uint32_t not_archive_count;  // archives named in the run in which no archive was found
  uint32_t newer_archive_count;  // ... or one of a newer version than this reader
  char password[EXTRACT_PASSWORD_BUFFER];   // for encrypted entries
  bool prev_extracted;     // the last entry was created: its sub-data applies to it
  bool output_is_new;      // create_output found nothing under the name
  // The output is written under a temporary name in its folder and takes the
  // final name only when it is complete.
  bool writing_temp;
  ArchiveReader* reading;  // the archive being extracted, while it is
  bool signature_seen;     // an authenticity block ends the current volume's files
  bool testing;  // the run's options ask for a test: nothing is created
  size_t folder_length;  // of the destination's full path, in the current archive
  char dest_name[PATH_BUFFER];
  WideChar dest_name_w[PATH_BUFFER];  // empty when the entry has no Unicode name
  // Folders made or found in this archive and their times, set at its end.
  NameList folder_names;
  GrowArray<TimeStamp> folder_times;

private:
  void extract_folder(ArchiveReader& reader);
  // Gives the folders of the archive their times, after their files.
  void apply_folder_times();
  bool extract_file(ArchiveReader& reader, const char* arc_name, bool extract, bool skip_solid);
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
