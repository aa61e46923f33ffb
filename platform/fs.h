// File-system operations over names: the system check that picks wide or ANSI
// calls, folder creation (one folder or a whole chain), attributes, existence
// tests, deletion, renaming, expansion to a full path and setting times by name.
#pragma once
#include "platform/runtime.h"
#include "platform/timestamp.h"

// Attribute words are the Windows file attribute bits on every platform. On
// POSIX they are mapped from the file mode: ATTR_DIRECTORY for folders,
// ATTR_ARCHIVE for everything else (what a freshly written Windows file
// reports), ATTR_READONLY when the owner may not write.
constexpr uint32_t ATTR_READONLY = 0x1;
constexpr uint32_t ATTR_HIDDEN = 0x2;
constexpr uint32_t ATTR_SYSTEM = 0x4;
constexpr uint32_t ATTR_DIRECTORY = 0x10;
constexpr uint32_t ATTR_ARCHIVE = 0x20;
// On POSIX: a name that is neither a regular file, a folder nor a link (a
// pipe, a device, a socket), which can be written only in place.
constexpr uint32_t ATTR_DEVICE = 0x40;
constexpr uint32_t ATTR_NORMAL = 0x80;
// What get_attributes returns for a name that does not exist.
constexpr uint32_t INVALID_ATTRIBUTES = 0xFFFFFFFF;

// Results of create_directory.
enum CreateDirectoryResult : int {
  CREATE_DIR_OK = 0,
  CREATE_DIR_FAILED = 1,          // e.g. the folder exists already
  CREATE_DIR_PATH_NOT_FOUND = 2,  // a folder above it is missing
};

// Major version of an NT-family system, 0 on an ANSI-only system. Non-zero
// selects the wide calls everywhere. Asked once, then cached. On POSIX always
// non-zero: names go through their wide form whenever one is given.
int nt_major_version();

// True when an operation is to use the wide name: the system takes wide calls
// and the wide name is given and non-empty.
bool use_wide_name(const WideChar* wide);

// Creates one folder and gives it the attributes (also when they are 0).
int create_directory(const char* name, const WideChar* wide, uint32_t attributes);

// Creates every folder along the path. Only '\' separates components here;
// each prefix ending before a '\' is created and its failure ignored. Unless
// skip_last is set, the whole path is created too when it does not end in a
// separator. Prefixes are limited to 1023 characters.
void create_all_folders(const char* path, const WideChar* wide, bool skip_last);

// Sets the times that are given with a non-zero year on a file or folder.
// A read-only file keeps its read-only state. On POSIX the creation time has
// no counterpart and is ignored.
void set_times_by_name(const char* name, const TimeStamp* modification,
                       const TimeStamp* creation, const TimeStamp* access);

bool file_exists(const char* name, const WideChar* wide);
// False for INVALID_ATTRIBUTES even though that value has the directory bit.
bool is_directory_attribute(uint32_t attributes);
uint32_t get_attributes(const char* name, const WideChar* wide);
// On POSIX only ATTR_READONLY takes effect, and only on regular files: set, it
// clears every write bit; clear, it gives the owner write access back. Folders
// keep their mode (a folder without write permission would refuse the files
// extracted into it).
bool set_attributes_by_name(const char* name, const WideChar* wide, uint32_t attributes);
// Whether a file this process has just created has these attributes already,
// so that setting them would change nothing: on Windows the archive attribute
// alone, on POSIX anything but read-only (a new file's mode is what the
// process's file mode creation mask leaves, as other extractors leave it).
bool new_file_has_attributes(uint32_t attributes);
bool clear_attributes(const char* name, const WideChar* wide);
// Removes a file, or a link itself (on POSIX also one that stands for a
// folder; on Windows a link to a file).
bool delete_file(const char* name, const WideChar* wide);
// Renames a file or folder by its narrow names (the ANSI form of the call).
// An existing name at the destination is never replaced.
bool rename_file(const char* from, const char* to);

// Whether the name itself is a symbolic link, a junction or another reparse
// point, dangling or not. Nothing is followed.
bool is_link(const char* name, const WideChar* wide);
// Whether a folder on the way to the last component of a relative name is
// such a link: what is written below the current folder must not be led
// outside it by a link that somebody else has planted there.
bool path_has_link(const char* name, const WideChar* wide);
// Renames a finished file over the final name in one step, replacing the file
// there (a read-only one too) or a link itself, never the link's target.
bool replace_file(const char* from, const WideChar* from_wide, const char* to,
                  const WideChar* to_wide);

// Expands name to a full path in dest (1024 bytes). When the expansion fails,
// dest receives the name unchanged; when name and dest are the same buffer it
// is left alone. A name of more than 1023 characters can name nothing, so it
// leaves an empty dest rather than a cut-off name. On POSIX the result is
// absolute, its "." and ".." steps resolved (symbolic links are not) and
// written with '\' separators, the form the engine's path walks expect.
void full_path(const char* name, char* dest);
