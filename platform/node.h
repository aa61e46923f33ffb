// What a name in the file system is, told without opening it for reading: a
// file, a folder, a link (a symbolic link, or on Windows also a junction) or
// something that is no file at all (a FIFO, a socket, a device), with the
// identity that tells whether two names are one folder, and the path a name
// finally leads to. Whoever walks a tree decides with it what it may open.
#pragma once
#include "platform/runtime.h"

enum NodeKind { NODE_MISSING, NODE_FILE, NODE_FOLDER, NODE_LINK, NODE_SPECIAL };

struct NodeInfo {
  NodeKind kind;
  uint64_t size;    // of a file; 0 for the other kinds
  uint64_t device;  // device and inode together name one file or folder
  uint64_t inode;
};

// Looks at the name (the wide form when given). Without follow a link is
// NODE_LINK; with follow it is what the link finally leads to, and a link that
// leads nowhere is NODE_MISSING. False, with NODE_MISSING, when the name
// cannot be looked at.
bool inspect_node(const char* name, const WideChar* wide, bool follow, NodeInfo* info);

// The absolute path the name finally leads to, every link on the way
// resolved, in dest (1024 units). False when it leads nowhere or does not fit.
bool resolved_path(const char* name, const WideChar* wide, WideChar* dest_1024);
