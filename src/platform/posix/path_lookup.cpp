// SPDX-License-Identifier: ISC
// path_lookup.cpp -- walks a path through directory descriptors, matching names without case
#include "platform/posix/path_lookup.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/path.h"

namespace quillmar {

namespace {

// The kernel's own limit on the links of one path.
constexpr int kMostLinks = 40;

// A directory opened only to reach what lies inside it; the link it may be is not followed.
// O_PATH, which opens a directory that may be searched but not read, and a symbolic link
// itself, is Linux's (2.6.39 and later), as is readlinkat on the empty path of such a link.
constexpr int kSearchFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kReadFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The fault of a directory on the way that cannot be entered or looked into.
[[noreturn]] void failToEnter(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: throwFault(FaultKind::missingDirectory, error);
    case EACCES:
    case EPERM: throwFault(FaultKind::accessRefused, error);
    case ENOMEM: throwFault(FaultKind::outOfMemory, error);
    case EMFILE:
    case ENFILE: throwFault(FaultKind::noHandleLeft, error);
    default: throwFault(FaultKind::other, error);
  }
}

// An entry found without regard to letter case, with its own status.
struct Match {
  std::string name;
  struct stat info {};
};

class Walker {
 public:
  Walker(std::string path, uid_t user, bool readableDirectory, const std::string& workingDirectory)
      : user_(user), readableDirectory_(readableDirectory), rest_(std::move(path)) {
    if (!rest_.empty() && rest_[0] == '/') {
      startAtRoot();
    } else {
      walked_.shownDirectory = workingDirectory;
    }
  }

  WalkedPath walk() {
    try {
      return walkComponents();
    } catch (FileFault& fault) {
      if (fault.kind == FaultKind::missingDirectory) fault.reason += passedOverNote(walked_.passedOver);
      fault.path = joinPath(walked_.shownDirectory, current_);
      if (next_ != std::string::npos) fault.path.append(1, '/').append(rest_, next_);
      throw;
    }
  }

 private:
  WalkedPath walkComponents() {
    for (;;) {
      takeComponent();
      if (next_ != std::string::npos) {
        if (current_ != ".") enterDirectory(current_);
      } else if (settleLast(current_.empty() ? std::string(".") : current_)) {
        return std::move(walked_);
      }
    }
  }

  // Takes the next component of the rest of the path into current_ (empty when none is left);
  // next_ becomes the start of the one after it, npos when it is the last.
  void takeComponent() {
    std::size_t start = rest_.find_first_not_of('/', next_);
    if (start == std::string::npos) {
      next_ = std::string::npos;
      current_.clear();
      return;
    }
    std::size_t end = rest_.find('/', start);
    next_ = end == std::string::npos ? end : rest_.find_first_not_of('/', end);
    current_.assign(rest_, start, end == std::string::npos ? std::string::npos : end - start);
  }

  void startAtRoot() {
    walked_.directory.reset(open("/", kSearchFlags));
    if (!walked_.directory.valid()) failToEnter(errno);
    walked_.directoryReadable = false;
    walked_.shownDirectory.assign(1, '/');
  }

  int openDirectory(const std::string& name, bool& readable) const {
    readable = false;
    if (readableDirectory_ && isLastDirectory()) {
      int opened = openat(walked_.at(), name.c_str(), kReadFlags);
      if (opened >= 0 || (errno != EACCES && errno != EPERM)) {
        readable = opened >= 0;
        return opened;
      }
    }
    return openat(walked_.at(), name.c_str(), kSearchFlags);
  }

  // Whether the directory about to be entered holds the last component.
  bool isLastDirectory() const { return rest_.find('/', next_) == std::string::npos; }

  void enterDirectory(const std::string& given) {
    bool readable = false;
    int opened = openDirectory(given, readable);
    int error = errno;
    std::optional<Match> match;
    if (opened < 0 && error == ENOENT) {
      match = matchIgnoringCase(given);
      if (!match) failToEnter(ENOENT);
      opened = openDirectory(match->name, readable);
      error = errno;
    }
    const std::string& component = match ? match->name : given;
    if (opened >= 0) {
      walked_.directory.reset(opened);
      walked_.directoryReadable = readable;
      extendPath(walked_.shownDirectory, component);
      return;
    }
    // A symbolic link is not opened as a directory (O_NOFOLLOW); anything else is no directory.
    if ((error == ENOTDIR || error == ELOOP) && followLink(component)) return;
    failToEnter(error);
  }

  // Takes the last component as the end of the walk unless it is a link, whose contents are
  // then walked instead; returns whether the walk is over.
  bool settleLast(const std::string& given) {
    struct stat& info = walked_.info;
    walked_.name = given;
    bool found = fstatat(walked_.at(), given.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno != ENOENT) failToEnter(errno);
    if (!found) {
      if (std::optional<Match> match = matchIgnoringCase(given)) {
        walked_.name = std::move(match->name);
        info = match->info;
        found = true;
      }
    }
    if (found && S_ISLNK(info.st_mode)) {
      // The link's name, for its own descriptor: walked_.name is only settled at the end.
      const std::string link = walked_.name;
      if (followLink(link)) return false;
      throwFault(FaultKind::other, ELOOP);
    }
    makeDirectoryReadable();
    walked_.exists = found;
    if (!found) info = {};
    return true;
  }

  // The working directory, the root or a directory reached through a link was not opened for
  // reading on the way; a directory that permissions keep from being read stays as it is.
  void makeDirectoryReadable() {
    if (!readableDirectory_ || walked_.directoryReadable) return;
    int opened = openat(walked_.at(), ".", kReadFlags);
    if (opened < 0) return;
    walked_.directory.reset(opened);
    walked_.directoryReadable = true;
  }

  // Follows the symbolic link named component, reading it through a descriptor of its own so
  // that the link whose owner is checked is the link whose contents are read. Returns false
  // when component is no link.
  bool followLink(const std::string& component) {
    Descriptor link(openat(walked_.at(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!link.valid() || fstat(link.get(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    if (++links_ > kMostLinks) throwFault(FaultKind::other, ELOOP);
    // Anyone who may write a directory can give a link of root's a second name there, and
    // root's links (of the system's settings, say) lead to files that are no bulletins.
    if (info.st_nlink > 1) {
      throwFault(FaultKind::accessRefused, 0,
                 joinPath(walked_.shownDirectory, component) + " is a symbolic link with more than one hard link");
    }
    if (info.st_uid != user_ && info.st_uid != 0 && walked_.foreignLink.empty()) {
      walked_.foreignLink = joinPath(walked_.shownDirectory, component);
    }
    char contents[PATH_MAX];
    ssize_t length = readlinkat(link.get(), "", contents, sizeof contents);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof contents) throwFault(FaultKind::other, ENAMETOOLONG);
    std::string target(contents, static_cast<std::size_t>(length));
    if (target[0] == '/') startAtRoot();
    // The link's contents take its place in the rest of the path.
    if (next_ != std::string::npos) target.append(1, '/').append(rest_, next_);
    rest_ = std::move(target);
    next_ = 0;
    return true;
  }

  // The one entry of the current directory whose name matches component without regard to
  // letter case and that belongs to the user or to root; nothing when there is none, and a
  // refusal naming them when there are several.
  std::optional<Match> matchIgnoringCase(const std::string& component) {
    Descriptor listing(openat(walked_.at(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat directory {};
    if (!listing.valid() || fstat(listing.get(), &directory) != 0) return std::nullopt;
    std::vector<Match> candidates;
    forEachEntry(listing.get(), [&](const char* name) {
      if (!sameNameIgnoringCase(name, component)) return;
      Match match{name, {}};
      if (fstatat(listing.get(), name, &match.info, AT_SYMLINK_NOFOLLOW) != 0) return;
      // The directory's owner could put any entry there under the name as given as well.
      const uid_t owner = match.info.st_uid;
      if (owner == user_ || owner == 0 || owner == directory.st_uid) {
        candidates.push_back(std::move(match));
      } else if (walked_.passedOver.empty()) {
        walked_.passedOver = joinPath(walked_.shownDirectory, name);
        walked_.passedOverOwner = ownerName(owner, match.info.st_gid);
      }
    });
    if (candidates.empty()) return std::nullopt;
    if (candidates.size() > 1) refuseAmbiguous(component, candidates);
    return std::move(candidates.front());
  }

  [[noreturn]] static void refuseAmbiguous(const std::string& component, std::vector<Match>& candidates) {
    std::sort(candidates.begin(), candidates.end(), [](const Match& a, const Match& b) { return a.name < b.name; });
    std::string names;
    for (const Match& candidate : candidates) names += (names.empty() ? "" : ", ") + candidate.name;
    throwFault(FaultKind::accessRefused, 0, component + " matches several entries: " + names);
  }

  uid_t user_;
  bool readableDirectory_;
  std::string rest_;      // the path still to walk from next_ on
  std::size_t next_ = 0;  // where the component after the one taken begins
  std::string current_;   // the component taken last, for the path of a failure
  WalkedPath walked_;
  int links_ = 0;
};

}  // namespace

std::string passedOverNote(const std::string& passedOver) {
  if (passedOver.empty()) return "";
  return "; " + passedOver + " belongs to another user and is not taken for it";
}

std::string passedOverOwnerNote(const WalkedPath& walked) {
  return "; " + walked.passedOver + " belongs to " + walked.passedOverOwner +
         ", neither this user, root nor the directory's owner, and is not taken for it";
}

std::string WalkedPath::shown() const { return joinPath(shownDirectory, name); }

WalkedPath walkPath(std::string path, uid_t user, bool readableDirectory, const std::string& workingDirectory) {
  return Walker(std::move(path), user, readableDirectory, workingDirectory).walk();
}

}  // namespace quillmar
