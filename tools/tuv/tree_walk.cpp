// The tree walk of tuv a and tuv sfx.
#include "tools/tuv/tree_walk.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "platform/node.h"

namespace fs = std::filesystem;

namespace {

using Identity = std::pair<uint64_t, uint64_t>;  // device, inode

std::string generic_utf8(const fs::path& p) {
  auto text = p.generic_u8string();
  return std::string(text.begin(), text.end());
}

NodeInfo inspect(const fs::path& p, bool follow) {
  NodeInfo info;
#ifdef _WIN32
  std::u16string wide = p.u16string();
  inspect_node("", wide.c_str(), follow, &info);
#else
  inspect_node(p.c_str(), nullptr, follow, &info);
#endif
  return info;
}

// Empty when the path leads nowhere.
fs::path resolve(const fs::path& p) {
  WideChar resolved[PATH_BUFFER];
#ifdef _WIN32
  std::u16string wide = p.u16string();
  if (!resolved_path("", wide.c_str(), resolved)) return {};
#else
  if (!resolved_path(p.c_str(), nullptr, resolved)) return {};
#endif
  return fs::path(std::u16string(resolved));
}

bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last element of "dir/"
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The stored name of a path given on the command line: its own name, so that
// it lands below the destination as it was below its parent. "." and paths
// ending in a separator store the folder's contents without a prefix.
std::string root_name(const fs::path& given) {
  fs::path name = given.lexically_normal().filename();
  if (name.empty() || name == "." || name == "..") return "";
  return generic_utf8(name);
}

class Walker {
public:
  Walker(const WalkOptions& options, WalkResult* result) : options_(options), result_(result) {}

  void add_root(const fs::path& root) {
    fs::path resolved = resolve(root);
    if (!resolved.empty()) roots_.push_back(resolved);
  }

  void walk(const fs::path& given) {
    NodeInfo node = inspect(given, false);
    std::string shown = generic_utf8(given);
    if (node.kind == NODE_MISSING) {
      result_->missing.push_back(shown);
      return warn("cannot find " + shown);
    }
    if (node.kind == NODE_LINK) {
      if (!options_.follow_links) return skip_link(shown);
      node = inspect(given, true);
      if (node.kind == NODE_MISSING) {
        result_->missing.push_back(shown);
        return warn("skipping " + shown + ": the link leads nowhere");
      }
    }
    if (node.kind == NODE_SPECIAL) return skip_special(shown);
    std::string prefix = root_name(given);
    size_t first = result_->items.size();  // this path's items, sorted apart from those before
    if (node.kind == NODE_FILE) {
      result_->items.push_back({given.u8string(), prefix.empty() ? generic_utf8(given.filename()) : prefix, false,
                                node.size, node.device, node.inode});
    } else {
      if (!prefix.empty()) result_->items.push_back({given.u8string(), prefix, true, 0, node.device, node.inode});
      if (options_.recurse) {
        ancestors_.push_back({node.device, node.inode});
        descend(given, prefix);
        ancestors_.pop_back();
      }
    }
    // The same archive for the same tree, whatever order the system lists it in.
    std::sort(result_->items.begin() + long(first), result_->items.end(),
              [](const WalkItem& a, const WalkItem& b) { return a.stored < b.stored; });
  }

private:
  void warn(const std::string& text) { result_->warnings.push_back(text); }

  void skip_link(const std::string& shown) {
    warn("skipping the symbolic link " + shown + " (-L follows links)");
  }

  void skip_special(const std::string& shown) {
    warn("skipping " + shown + ": not a regular file (a FIFO, socket or device)");
  }

  void descend(const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path());
    if (ec) warn("cannot read the folder " + generic_utf8(folder) + ": " + ec.message());
    std::sort(names.begin(), names.end());  // warnings in the same order on every run
    for (const fs::path& path : names) {
      std::string name = generic_utf8(path.filename());
      std::string stored = prefix.empty() ? name : prefix + "/" + name;
      std::string shown = generic_utf8(path);
      NodeInfo node = inspect(path, false);
      bool through_link = node.kind == NODE_LINK;
      if (through_link) {
        if (!options_.follow_links) {
          skip_link(shown);
          continue;
        }
        node = inspect(path, true);
        if (node.kind == NODE_MISSING) {
          warn("skipping " + shown + ": the link leads nowhere");
          continue;
        }
        fs::path target = resolve(path);
        if (!std::any_of(roots_.begin(), roots_.end(), [&](const fs::path& root) { return within(target, root); }))
          warn(shown + " leads to " + generic_utf8(target) + ", outside the folders being archived");
      }
      switch (node.kind) {
        case NODE_MISSING:
          warn(shown + " disappeared while the folder was read");
          break;
        case NODE_SPECIAL:
          skip_special(shown);
          break;
        case NODE_FILE:
          result_->items.push_back({path.u8string(), stored, false, node.size, node.device, node.inode});
          break;
        case NODE_FOLDER:
          enter_folder(path, stored, shown, {node.device, node.inode}, through_link);
          break;
        case NODE_LINK:
          break;  // inspect with follow never gives a link
      }
    }
  }

  // A folder reached through links is followed once: a second time it is
  // either a loop (it contains the link) or the same folder stored again.
  void enter_folder(const fs::path& path, const std::string& stored, const std::string& shown, Identity identity,
                    bool through_link) {
    if (std::find(ancestors_.begin(), ancestors_.end(), identity) != ancestors_.end()) {
      warn("not following " + shown + ": it leads to a folder that contains it (a loop)");
      return;
    }
    if (through_link && !followed_.insert(identity).second) {
      warn("not following " + shown + ": its folder was reached through a link before");
      return;
    }
    result_->items.push_back({path.u8string(), stored, true, 0, identity.first, identity.second});
    ancestors_.push_back(identity);
    descend(path, stored);
    ancestors_.pop_back();
  }

  const WalkOptions& options_;
  WalkResult* result_;
  std::vector<fs::path> roots_;        // what the given paths lead to
  std::vector<Identity> ancestors_;    // the folders the walk is inside
  std::set<Identity> followed_;        // folders reached through links
};

}  // namespace

WalkResult walk_paths(const std::vector<std::string>& paths, const WalkOptions& options) {
  WalkResult result;
  Walker walker(options, &result);
  for (const std::string& path : paths) walker.add_root(fs::u8path(path));
  for (const std::string& path : paths) walker.walk(fs::u8path(path));
  return result;
}
