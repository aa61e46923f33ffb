// Names looked at with lstat and stat; paths resolved with realpath.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include "platform/charset.h"
#include "platform/node.h"
#include "platform/posix/fs_name.h"

// Looks names up in the file system: inspect_node reports the kind, size and identity of what is
// there, and resolved_path gives its canonical path. Both first turn the narrow/wide pair into one
// native name and return false when that fails.
bool inspect_node(const char* name, const WideChar* wide, bool follow, NodeInfo* info) {
  mem_fill(info, 0, sizeof *info);
  info->kind = NODE_MISSING;
  char native[NATIVE_NAME_BUFFER];
  struct stat status;
  if (!native_name(name, wide, native)) return false;
  // Only lstat sees a link itself, so NODE_LINK can come out only when follow is false. On failure
  // the kind stays NODE_MISSING, whatever the reason.
  if ((follow ? stat(native, &status) : lstat(native, &status)) != 0) return false;
  if (S_ISLNK(status.st_mode)) info->kind = NODE_LINK;
  else if (S_ISDIR(status.st_mode)) info->kind = NODE_FOLDER;
  else if (S_ISREG(status.st_mode)) info->kind = NODE_FILE;
  else info->kind = NODE_SPECIAL;
  if (info->kind == NODE_FILE) info->size = uint64_t(status.st_size);
  info->device = uint64_t(status.st_dev);
  info->inode = uint64_t(status.st_ino);
  return true;
}

bool resolved_path(const char* name, const WideChar* wide, WideChar* dest_1024) {
  char native[NATIVE_NAME_BUFFER];
  if (!native_name(name, wide, native)) return false;
  char* resolved = realpath(native, nullptr);
  if (!resolved) return false;
  bool fits = ansi_to_wide(resolved, dest_1024, PATH_BUFFER);
  free(resolved);
  return fits;
}
