// The walk over the paths given to tuv a and tuv sfx: which names become
// entries, under which stored names, and what is left out. A link is
// followed only when asked (readers of these archives cannot restore one),
// and a FIFO, socket or device is never opened: either could block the walk
// or smuggle in data that is not a file of the tree.
#pragma once
#include <stdint.h>
#include <filesystem>
#include <deque>
#include <string>
#include <vector>

struct WalkItem {
  // In UTF-8, as given and found: a string rather than a path object, whose
  // list of parts costs more than an entry's header in a tree of small files.
  std::string path;
  std::string stored;  // with '/' separators
  bool directory;
  uint64_t size;
  uint64_t device;  // with inode: which file it is (what a link led to)
  uint64_t inode;
};

struct WalkOptions {
  bool recurse = true;
  bool follow_links = false;
};

struct WalkResult {
  // A deque: its growth never copies the items, nor leaves room unused.
  std::deque<WalkItem> items;
  // One line for every name left out or followed with a caution; each is a
  // warning of the run.
  std::vector<std::string> warnings;
  // The paths given that lead to nothing (also among the warnings): an
  // archive goes without them, an installer must not.
  std::vector<std::string> missing;
};

// Walks the paths in order; the items under each path are sorted by stored
// name, so that the same tree gives the same archive whatever order the
// system lists it in.
WalkResult walk_paths(const std::vector<std::string>& paths, const WalkOptions& options);
