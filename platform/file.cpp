// The file object's rules on top of the raw system calls: which name is used,
// the registry of open files, error reporting, the write retry, the pipe read
// fallback, the remember-and-restore rule of length, and the file pointer the
// object keeps track of to spare system calls.
#include "platform/file.h"
#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/file_os.h"
#include "platform/fs.h"

FileHandle* open_file_registry[OPEN_FILE_SLOTS];
int closing_all;

namespace {

// A file already in the registry keeps its slot, so that opening an object
// twice without closing it cannot leave a second, dangling entry.
void register_file(FileHandle* file) {
  int empty = -1;
  for (int i = 0; i < OPEN_FILE_SLOTS; i++) {
    if (open_file_registry[i] == file) return;
    if (empty < 0 && !open_file_registry[i]) empty = i;
  }
  if (empty >= 0) open_file_registry[empty] = file;
}

void unregister_file(FileHandle* file) {
  for (int i = 0; i < OPEN_FILE_SLOTS; i++)
    if (open_file_registry[i] == file) open_file_registry[i] = nullptr;
}

// Names must fit the 1024-unit buffers they are stored in; a longer one is
// refused instead of being cut to a different name.
bool name_fits(const char* narrow, const WideChar* wide) {
  if (narrow) {
    for (int i = 0; narrow[i]; i++)
      if (i >= MAX_PATH_CHARS) return false;
  }
  if (wide) {
    for (int i = 0; wide[i]; i++)
      if (i >= MAX_PATH_CHARS) return false;
  }
  return true;
}

// The narrow name of the pair: the narrow one when given, else the wide one
// converted to the ANSI code page (empty when that fails).
const char* narrow_form(const char* narrow, const WideChar* wide, char* buffer) {
  if (narrow) return narrow;
  buffer[0] = 0;
  if (wide && !wide_to_ansi(wide, buffer, PATH_BUFFER)) buffer[0] = 0;
  return buffer;
}

}  // namespace

FileHandle::FileHandle()
    : handle(INVALID_FILE_HANDLE),
      created(false),
      report_errors(true),
      close_count(0),
      report_name(nullptr),
      failure(STATUS_OK),
      known_handle(INVALID_FILE_HANDLE),
      known_position(0),
      read_buffer(nullptr),
      read_buffer_size(0),
      buffered_pos(0),
      buffered_end(0) {
  name[0] = 0;
  wide_name[0] = 0;
}

FileHandle::~FileHandle() {
  if (handle != INVALID_FILE_HANDLE) {
    if (created)
      close_and_delete();
    else
      close();
  }
  // A close that failed during close_all keeps the slot; the object must not
  // outlive it there.
  unregister_file(this);
  heap_free(read_buffer);
}

void FileHandle::store_names(const char* narrow, const WideChar* wide) {
  text_copy_bounded(name, narrow, PATH_BUFFER);
  if (wide)
    wide_copy(wide_name, wide);  // name_fits has bounded it
  else
    wide_name[0] = 0;
}

bool FileHandle::open(const char* narrow, const WideChar* wide, bool shared, bool update) {
  created = false;
  report_name = nullptr;
  if (!name_fits(narrow, wide)) return false;
  char converted[PATH_BUFFER];
  const char* narrow_name = narrow_form(narrow, wide, converted);
  OsFileHandle opened = os_file_open(narrow_name, wide, shared, update);
  if (opened == INVALID_FILE_HANDLE) return false;  // handle and names stay as they were
  handle = opened;
  failure = STATUS_OK;
  forget_position();
  buffered_pos = buffered_end = 0;
  store_names(narrow_name, wide);
  register_file(this);
  return true;
}

bool FileHandle::open_or_report(const char* narrow, const WideChar* wide) {
  if (open(narrow, wide)) return true;
  char converted[PATH_BUFFER];
  open_error(narrow_form(narrow, wide, converted));
  return false;
}

bool FileHandle::create(const char* narrow, const WideChar* wide, bool exclusive) {
  created = true;
  report_name = nullptr;
  failure = STATUS_OK;
  if (!name_fits(narrow, wide)) {
    // Nothing was created; empty names keep close_and_delete from touching
    // some other file that a cut-off name would happen to name.
    handle = INVALID_FILE_HANDLE;
    name[0] = 0;
    wide_name[0] = 0;
    return false;
  }
  char converted[PATH_BUFFER];
  const char* narrow_name = narrow_form(narrow, wide, converted);
  handle = os_file_create(narrow_name, wide, exclusive);
  forget_position();
  buffered_pos = buffered_end = 0;
  store_names(narrow_name, wide);
  if (handle == INVALID_FILE_HANDLE) return false;
  register_file(this);
  return true;
}

bool FileHandle::create_or_report(const char* narrow, const WideChar* wide) {
  if (create(narrow, wide)) return true;
  char converted[PATH_BUFFER];
  create_error(narrow_form(narrow, wide, converted));
  return false;
}

bool FileHandle::close() {
  bool closed = true;
  if (handle != INVALID_FILE_HANDLE) {
    closed = os_file_close(handle);
    forget_position();
    buffered_pos = buffered_end = 0;
    // During close_all a file that would not close keeps its slot, so that
    // close_all can report it.
    if (closed || closing_all == 0) unregister_file(this);
    handle = INVALID_FILE_HANDLE;
    if (!closed && report_errors) failure = close_error(shown_name());
  }
  close_count++;
  return closed;
}

bool FileHandle::close_and_delete() {
  if (handle != INVALID_FILE_HANDLE) close();
  return delete_file(name, wide_name);
}

int32_t FileHandle::read(void* buffer, int32_t size) {
  if (status_is_error(failure)) return -1;
  int32_t count = read_raw(buffer, size);
  if (count == -1 && report_errors) failure = read_error(shown_name());
  return count;
}

bool FileHandle::use_read_buffer(uint32_t size) {
  if (buffered_end != 0 && !drop_read_ahead()) return false;
  heap_free(read_buffer);
  read_buffer_size = 0;
  read_buffer = size > 0 ? static_cast<uint8_t*>(heap_alloc(size)) : nullptr;
  if (read_buffer) read_buffer_size = size;
  return read_buffer || size == 0;
}

bool FileHandle::drop_read_ahead() {
  int64_t back = int64_t(read_ahead());
  buffered_pos = buffered_end = 0;
  return back == 0 || seek_raw(-back, SEEK_FROM_CURRENT);
}

int32_t FileHandle::read_raw(void* buffer, int32_t size) {
  if (size < 0) return -1;
  if (!read_buffer) return read_unbuffered(buffer, size);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t done = int32_t(read_ahead() < uint32_t(size) ? read_ahead() : uint32_t(size));
  mem_copy(out, read_buffer + buffered_pos, size_t(done));
  buffered_pos += uint32_t(done);
  if (done == size) return done;
  buffered_pos = buffered_end = 0;
  // What the buffer cannot hold goes straight to the caller.
  if (uint32_t(size - done) >= read_buffer_size) {
    int32_t count = read_unbuffered(out + done, size - done);
    return count < 0 ? (done > 0 ? done : -1) : done + count;
  }
  int32_t count = read_unbuffered(read_buffer, int32_t(read_buffer_size));
  if (count < 0) return done > 0 ? done : -1;
  buffered_end = uint32_t(count);
  uint32_t take = uint32_t(size - done) < buffered_end ? uint32_t(size - done) : buffered_end;
  mem_copy(out + done, read_buffer, take);
  buffered_pos = take;
  return done + int32_t(take);
}

int32_t FileHandle::read_unbuffered(void* buffer, int32_t size) {
  int32_t count = os_file_read(handle, buffer, size);
  if (count != -1) {
    if (position_known()) known_position += count;
    return count;
  }
  // Where a failed read leaves the pointer is the system's business.
  forget_position();
  // Pipes and consoles may refuse large reads; one smaller try.
  if (size > PIPE_READ_CHUNK && is_char_or_pipe()) return read_unbuffered(buffer, PIPE_READ_CHUNK);
  return -1;
}

uint8_t FileHandle::read_byte() {
  uint8_t byte = 0;
  read(&byte, 1);
  return byte;
}

void FileHandle::write(const void* buffer, uint32_t size) {
  if (size == 0 || status_is_error(failure)) return;
  // The bytes go where callers see the position, not after what was read
  // ahead, and the buffer no longer tells where the system's pointer is.
  if (buffered_end != 0 && !drop_read_ahead() && report_errors) {
    failure = seek_error(shown_name());
    return;
  }
  for (;;) {
    uint32_t written = 0;
    if (os_file_write(handle, buffer, size, &written)) {
      if (position_known()) known_position += size;
      return;
    }
    // Part of the buffer may have been written: the system knows where.
    forget_position();
    if (!report_errors) return;
    if (!write_error_prompt(shown_name())) {
      failure = write_error(shown_name());
      return;
    }
    // Retry writes the whole buffer again from where it began.
    if (written > 0 && written < size) seek(position() - written, SEEK_FROM_START);
  }
}

bool FileHandle::seek(int64_t offset, int method) {
  if (seek_raw(offset, method)) return true;
  if (report_errors) failure = seek_error(shown_name());
  return false;
}

bool FileHandle::seek_raw(int64_t offset, int method) {
  if (handle == INVALID_FILE_HANDLE) return true;
  if (buffered_end != 0) {
    // A target inside the buffer moves only the buffer's position.
    int64_t ahead = int64_t(read_ahead());
    if (method == SEEK_FROM_CURRENT && offset >= -int64_t(buffered_pos) && offset <= ahead) {
      buffered_pos = uint32_t(int64_t(buffered_pos) + offset);
      return true;
    }
    if (method == SEEK_FROM_START && position_known()) {
      int64_t start = known_position - int64_t(buffered_end);
      if (offset >= start && offset <= known_position) {
        buffered_pos = uint32_t(offset - start);
        return true;
      }
    }
    // Elsewhere: the system's pointer is ahead of the callers' position.
    if (method == SEEK_FROM_CURRENT) offset -= ahead;
    buffered_pos = buffered_end = 0;
  }
  if (method == SEEK_FROM_CURRENT && position_known() && offset <= INT64_MAX - known_position) {
    offset += known_position;
    method = SEEK_FROM_START;
  }
  if (offset < 0 && (method == SEEK_FROM_CURRENT || method == SEEK_FROM_END)) {
    int64_t base = method == SEEK_FROM_CURRENT ? position() : length();
    if (base < 0) return false;
    offset += base;
    method = SEEK_FROM_START;
  }
  if (method == SEEK_FROM_START && position_known() && offset == known_position) return true;
  int64_t reached = 0;
  if (os_file_seek(handle, offset, method, &reached)) {
    note_position(reached);
    return true;
  }
  forget_position();
  return false;
}

int64_t FileHandle::position() {
  if (position_known()) return known_position - int64_t(read_ahead());
  int64_t current = 0;
  if (os_file_seek(handle, 0, SEEK_FROM_CURRENT, &current)) {
    note_position(current);
    return current - int64_t(read_ahead());
  }
  if (report_errors) failure = seek_error(shown_name());
  return -1;
}

int64_t FileHandle::length() {
  int64_t saved = position();
  uint32_t saved_close_count = close_count;
  seek(0, SEEK_FROM_END);
  int64_t result = position();
  // A close (and reopen) in between makes the saved position meaningless.
  if (close_count == saved_close_count) seek(saved, SEEK_FROM_START);
  return result;
}

bool FileHandle::preallocate(uint64_t size) {
  if (handle == INVALID_FILE_HANDLE || !os_file_preallocation_helps()) return false;
  if (!seek_raw(static_cast<int64_t>(size), SEEK_FROM_START)) return false;
  truncate();
  seek(0, SEEK_FROM_START);
  return true;
}

bool FileHandle::truncate() {
  if (buffered_end != 0 && !drop_read_ahead()) return false;
  return os_file_truncate(handle);
}

bool FileHandle::set_times(const TimeStamp* modification, const TimeStamp* creation,
                           const TimeStamp* access) {
  FileTime creation_time = 0, access_time = 0, modification_time = 0;
  bool has_creation = creation && creation->year != 0;
  bool has_access = access && access->year != 0;
  bool has_modification = modification && modification->year != 0;
  if (has_creation) creation_time = timestamp_to_filetime(creation);
  if (has_access) access_time = timestamp_to_filetime(access);
  if (has_modification) modification_time = timestamp_to_filetime(modification);
  return os_file_set_times(handle, has_creation ? &creation_time : nullptr,
                           has_access ? &access_time : nullptr,
                           has_modification ? &modification_time : nullptr);
}

bool FileHandle::set_attributes(uint32_t attributes) {
  return set_attributes_by_name(name, wide_name, attributes);
}

bool FileHandle::is_char_or_pipe() {
  if (handle == INVALID_FILE_HANDLE) return false;
  return os_file_is_char_or_pipe(handle);
}

bool FileHandle::is_same_file(const char* narrow, const WideChar* wide) {
  return handle != INVALID_FILE_HANDLE && os_file_same(handle, narrow, wide);
}

bool FileHandle::close_all() {
  closing_all++;
  bool result = true;
  for (int i = 0; i < OPEN_FILE_SLOTS; i++) {
    FileHandle* file = open_file_registry[i];
    if (!file) continue;
    file->report_errors = false;
    bool done = file->created ? file->close_and_delete() : file->close();
    if (done)
      open_file_registry[i] = nullptr;
    else
      result = false;
  }
  closing_all--;
  return result;
}

// The stopped run's end lives with the registry it empties.
int close_stopped_run(Status status) {
  set_exit_code(status);
  FileHandle::close_all();
  return status;
}
