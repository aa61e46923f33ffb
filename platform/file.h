// The file object: the one wrapper around an operating-system file handle.
// It remembers the names it was opened with, turns failures into the error
// functions' messages and a status its users forward (or plain results when
// reporting is off), and keeps every open file in a process-wide registry so
// that a stopped run can close them all and remove the unfinished files this
// process created.
#pragma once
#include "platform/runtime.h"
#include "platform/status.h"
#include "platform/timestamp.h"

// A Win32 HANDLE or a POSIX file descriptor, whichever the backend uses.
typedef intptr_t OsFileHandle;
constexpr OsFileHandle INVALID_FILE_HANDLE = -1;

// Seek methods.
enum SeekMethod : int {
  SEEK_FROM_START = 0,
  SEEK_FROM_CURRENT = 1,
  SEEK_FROM_END = 2,
};

// A failed read of more than this many bytes from a pipe or character device
// is tried once more with this many.
constexpr int32_t PIPE_READ_CHUNK = 20000;

class FileHandle {
public:
  OsFileHandle handle;
  bool created;        // set by create, cleared by open
  bool report_errors;  // off: failures become plain results
  char name[PATH_BUFFER];
  WideChar wide_name[PATH_BUFFER];
  uint32_t close_count;  // grows with every close, open file or not
  // The name messages give, when it is not the name the file has (a file
  // written under a temporary name is reported under its final one); cleared
  // by open and create. The caller keeps the text alive.
  const char* report_name;
  // The failure this file reported (read, write, seek or close), which stops
  // the run: from then on the file reads and writes nothing and asks and
  // says nothing more about it, so that its users only need to forward it.
  // Cleared by open and create.
  Status failure;

  FileHandle();
  // Closes a file that is still open; one this object created goes with it.
  virtual ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Names are at most 1023 characters; longer ones are refused (false).
  // The wide name is used when the system takes wide calls and it is non-empty.
  bool open(const char* narrow, const WideChar* wide, bool shared = false, bool update = false);
  bool open_or_report(const char* narrow, const WideChar* wide);  // logs "Cannot open"
  // exclusive: fails when the name is taken (by a link too) instead of
  // truncating what is there. On POSIX the folders of a relative name are
  // then opened without following links, as befits outputs below the
  // destination (the current folder): a user's own path may go through one.
  bool create(const char* narrow, const WideChar* wide, bool exclusive = false);
  bool create_or_report(const char* narrow, const WideChar* wide);  // exit code 9 and a log line
  bool close();
  bool close_and_delete();

  int32_t read(void* buffer, int32_t size);      // -1: failed (reported when reporting is on)
  int32_t read_raw(void* buffer, int32_t size);  // -1 on failure; never reports
  uint8_t read_byte();                           // 0 when nothing was read
  void write(const void* buffer, uint32_t size);
  bool seek(int64_t offset, int method);
  bool seek_raw(int64_t offset, int method);  // never reports
  int64_t position();
  int64_t length();  // leaves the position where it was
  // Gives the file the length size ahead of writing and goes back to the
  // start, where the backend's file system gains from it. False: nothing was
  // done (the file then needs no truncate after writing).
  bool preallocate(uint64_t size);
  bool truncate();  // at the current position
  // Each time takes part when given and its year is non-zero.
  bool set_times(const TimeStamp* modification, const TimeStamp* creation,
                 const TimeStamp* access);
  bool set_attributes(uint32_t attributes);
  bool is_char_or_pipe();
  // Whether the name is this open file under any of its names.
  bool is_same_file(const char* narrow, const WideChar* wide);
  // From now on reads smaller than size are served from a buffer of that
  // size that one system call fills, and seeks inside what it holds need no
  // system call; larger reads go straight to the system. Writing, truncating
  // and seeking elsewhere drop what it holds. False when the memory cannot
  // be had (reads then stay unbuffered).
  bool use_read_buffer(uint32_t size);

  // The stopped run's step: closes every registered file with reporting off and
  // deletes the ones that were created and not yet closed. False when a file
  // could not be closed (its slot is kept).
  static bool close_all();

private:
  const char* shown_name() const { return report_name ? report_name : name; }
  void store_names(const char* narrow, const WideChar* wide);
  // The file pointer as this object last moved it, so that asking for it or
  // seeking to where it already is costs no system call. It is known only
  // after a seek has succeeded (so a pipe, whose seeks fail, never has one),
  // only while known_handle is the open handle, and forgotten by every failed
  // read, write or seek, since the system alone knows where those left it.
  bool position_known() const { return handle != INVALID_FILE_HANDLE && known_handle == handle; }
  void note_position(int64_t position) {
    known_handle = handle;
    known_position = position;
  }
  void forget_position() { known_handle = INVALID_FILE_HANDLE; }
  int32_t read_unbuffered(void* buffer, int32_t size);
  // Bytes read ahead of the position callers see; the system's file pointer
  // is past them.
  uint32_t read_ahead() const { return buffered_end - buffered_pos; }
  // Empties the read buffer and moves the system's pointer back to the
  // position callers see. False when that seek failed.
  bool drop_read_ahead();
  OsFileHandle known_handle;
  int64_t known_position;
  // The read buffer holds the file's bytes that end at the system's file
  // pointer; callers have taken those before buffered_pos.
  uint8_t* read_buffer;
  uint32_t read_buffer_size;
  uint32_t buffered_pos, buffered_end;
};

// The registry of open files: a successful open or create takes the first
// empty slot (a file beyond the 256th stays unregistered); close frees it.
constexpr int OPEN_FILE_SLOTS = 256;
extern FileHandle* open_file_registry[OPEN_FILE_SLOTS];
// Non-zero while close_all runs.
extern int closing_all;
