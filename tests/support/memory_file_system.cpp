// SPDX-License-Identifier: ISC
// memory_file_system.cpp -- a file system held in memory, with faults to inject, for tests
#include "support/memory_file_system.h"

#include <algorithm>

#include "platform/path.h"

namespace quillmar {

namespace {

// The words of the C library for the error number that a fault of the kind comes from, as a
// real file system gives them.
const char* reasonOf(FaultKind kind) {
  switch (kind) {
    case FaultKind::missingFile:
    case FaultKind::missingDirectory: return "No such file or directory";
    case FaultKind::lockConflict: return "held by another process";
    case FaultKind::writeProtected: return "Read-only file system";
    case FaultKind::accessRefused: return "Permission denied";
    case FaultKind::isDirectory: return "Is a directory";
    case FaultKind::notRegularFile: return "not a regular file";
    case FaultKind::noHandleLeft: return "Too many open files";
    case FaultKind::directoryFull:
    case FaultKind::diskFull: return "No space left on device";
    case FaultKind::deviceFault:
    case FaultKind::ioError: return "Input/output error";
    case FaultKind::driveNotReady: return "No medium found";
    case FaultKind::unrecognisedMedium: return "Wrong medium type";
    case FaultKind::positionRefused: return "Invalid argument";
    case FaultKind::outOfMemory: return "Cannot allocate memory";
    case FaultKind::other: break;
  }
  return "";
}

// The third field of the fault carries a lock's holder, as lockHeldFault shows, so faults thrown
// here name none. Being noreturn lets callers such as tryLock end on this call without a return
// value.
[[noreturn]] void fail(FaultKind kind) { throw FileFault{kind, 0, 0, reasonOf(kind)}; }

// The directory part of a normalized path: "" for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // Without this case the name "/B.TXT" would yield "", the same answer as a bare name, instead of
  // the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The last component of a normalized path.
std::string nameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The new file of the handle-th open beside the target, so that no two opens share one.
std::string temporaryFor(const std::string& target, std::size_t handle) {
  // For the target "A/B.TXT" and handle 3 the name is ".B.TXT.3.new", placed in directory "A".
  std::string name = ".";
  name.append(nameOf(target)).append(".").append(std::to_string(handle)).append(".new");
  return joinPath(directoryOf(target), name);
}

}  // namespace

void MemoryFileSystem::addDirectory(const std::string& path) {
  std::string normal = normalizePath(path);
  // Ends the recursion: the root and the bare-name directory get no entry of their own, which is
  // why requireDirectoryOf lets both through unchecked.
  if (normal.empty() || normal == "/") return;
  addDirectory(directoryOf(normal));
  // Sets the kind alone, so an entry already at the path keeps its readOnly and heldRefusals
  // marks.
  entries_[normal].kind = EntryKind::directory;
}

void MemoryFileSystem::addFile(const std::string& path, const std::string& bytes) {
  std::string normal = normalizePath(path);
  addDirectory(directoryOf(normal));
  // Adding over an existing file changes its kind and bytes but keeps the fault marks a test has
  // put on it.
  Entry& file = entries_[normal];
  file.kind = EntryKind::file;
  file.bytes = bytes;
}

void MemoryFileSystem::addDevice(const std::string& path) {
  std::string normal = normalizePath(path);
  addDirectory(directoryOf(normal));
  entries_[normal].kind = EntryKind::device;
}

// Erases the one exactly named entry. Entries below a removed directory stay in the map, and
// opening one of them for reading then fails as missingDirectory.
void MemoryFileSystem::remove(const std::string& path) { entries_.erase(normalizePath(path)); }

// The path must match exactly here, unlike in an open. The pointer stays valid while the entry
// exists, since map nodes do not move, but a replacement that is not in place overwrites the entry
// it points to, marks included.
MemoryFileSystem::Entry* MemoryFileSystem::entry(const std::string& path) {
  auto found = entries_.find(normalizePath(path));
  return found == entries_.end() ? nullptr : &found->second;
}

std::optional<std::string> MemoryFileSystem::contents(const std::string& path) const {
  auto found = entries_.find(normalizePath(path));
  if (found == entries_.end() || found->second.kind != EntryKind::file) return std::nullopt;
  return found->second.bytes;
}

std::vector<std::string> MemoryFileSystem::paths() const {
  std::vector<std::string> all;
  for (const auto& [path, entry] : entries_) all.push_back(path);
  return all;
}

std::string MemoryFileSystem::resolve(const std::string& path) const {
  try {
    return lookUp(path);
  } catch (const FileFault&) {
    return normalizePath(path);  // several entries match: an open refuses it
  }
}

void MemoryFileSystem::failNext(Operation operation, FaultKind fault, int passing, int times) {
  // One mark is held per operation, so a second failNext for the same operation replaces the
  // first.
  nextFaults_[operation] = MarkedFault{fault, passing, times};
}

void MemoryFileSystem::failIfMarked(Operation operation) {
  auto marked = nextFaults_.find(operation);
  if (marked == nextFaults_.end()) return;
  // With passing = 2 and times = 1, two calls return here, the third throws, and the fourth finds
  // no mark.
  if (marked->second.passing > 0) {
    --marked->second.passing;
    return;
  }
  // Copied out first, because erasing the mark invalidates the iterator.
  FaultKind fault = marked->second.fault;
  if (--marked->second.times == 0) nextFaults_.erase(marked);
  fail(fault);
}

std::string MemoryFileSystem::lookUp(const std::string& givenPath) const {
  std::string path = normalizePath(givenPath);
  // An exact name wins even when other entries differ from it in case alone. With "A.TXT" and
  // "a.txt" present, "A.TXT" is found here, while "A.txt" matches both below and is refused.
  if (entries_.contains(path)) return path;
  std::vector<std::string> matches;
  for (const auto& [name, entry] : entries_) {
    if (sameNameIgnoringCase(name, path)) matches.push_back(name);
  }
  if (matches.size() > 1) throw FileFault{FaultKind::accessRefused, 0, 0, path + " matches several entries"};
  // With no match the normalized path itself is returned, so that callers can create the entry or
  // report it missing.
  return matches.empty() ? path : matches.front();
}

bool MemoryFileSystem::directoryRefusesEntries(const std::string& path) const {
  auto found = entries_.find(directoryOf(path));
  return found != entries_.end() && found->second.kind == EntryKind::directory && found->second.readOnly;
}

void MemoryFileSystem::requireDirectoryOf(const std::string& path) const {
  std::string parent = directoryOf(path);
  if (parent.empty() || parent == "/") return;
  auto found = entries_.find(parent);
  if (found == entries_.end() || found->second.kind != EntryKind::directory) fail(FaultKind::missingDirectory);
}

void MemoryFileSystem::refuseIfHeld(Entry& file) {
  // A count of 2 refuses two opens and lets the third through. A negative count is never
  // decremented, so it refuses without end.
  if (file.heldRefusals == 0) return;
  if (file.heldRefusals > 0) --file.heldRefusals;
  fail(FaultKind::lockConflict);
}

// The directory of a target in memory: its lock is refused as the file system's faults say,
// and it holds nothing that an earlier run left behind.
class MemoryDirectory : public ReplacementDirectory {
 public:
  MemoryDirectory(MemoryFileSystem& files, const std::string& path)
      : ReplacementDirectory(false, false), files_(files) {
    // The identity is built from the path, so two replacements in one directory carry the same
    // values. The leading 1, against 0 for readers and replacements, keeps it distinct from
    // theirs.
    identity_ = FileIdentity{1, {}, path};
    path_ = path;
  }

  LockAttempt tryLock() override {
    // An injected lock fault is thrown before heldCommits is touched, so it does not use up one of
    // those refusals.
    files_.failIfMarked(MemoryFileSystem::Operation::lock);
    if (files_.heldCommits == 0) return {};
    --files_.heldCommits;
    fail(FaultKind::lockConflict);
  }
  // tryLock records no lock, so there is nothing to undo.
  void unlock() noexcept override {}
  FileFault lockHeldFault(long holder) override {
    return FileFault{FaultKind::lockConflict, 0, holder, reasonOf(FaultKind::lockConflict)};
  }
  void forEachName(std::span<const std::string_view> /*targets*/, bool /*backups*/,
                   const std::function<void(std::string_view)>& /*visit*/) noexcept override {}
  void flush() override { files_.failIfMarked(MemoryFileSystem::Operation::syncDirectory); }

 private:
  MemoryFileSystem& files_;
};

// A file of the memory read through its path.
class MemoryReader : public FileReader {
 public:
  MemoryReader(MemoryFileSystem& files, const std::string& path) : files_(files) {
    identity_ = FileIdentity{0, {}, path};
    path_ = path;
  }

  std::size_t readAt(std::uint64_t offset, char* destination, std::size_t n) override {
    // Counted before the fault check, so a read that fails still shows up as a request.
    ++files_.readRequests;
    files_.failIfMarked(MemoryFileSystem::Operation::read);
    // The entry is looked up again on each read, so a reader sees bytes that were replaced after
    // it was opened. If the entry has been removed, at() throws std::out_of_range, not a
    // FileFault.
    const std::string& bytes = files_.entries_.at(path()).bytes;
    // Must come before the subtraction below, which is unsigned and would wrap for an offset past
    // the end. With 10 bytes, offset 8 and n = 4, the count is 2.
    if (offset >= bytes.size()) return 0;
    std::size_t count = std::min<std::uint64_t>(n, bytes.size() - offset);
    std::copy_n(bytes.data() + offset, count, destination);
    return count;
  }
  std::uint64_t size() override {
    files_.failIfMarked(MemoryFileSystem::Operation::size);
    return files_.entries_.at(path()).bytes.size();
  }
  void close() override { files_.failIfMarked(MemoryFileSystem::Operation::close); }

 private:
  MemoryFileSystem& files_;
};

// The new contents of a target in memory: a new entry beside it, or the contents held for a
// rewrite in place.
class MemoryReplacement : public Replacement {
 public:
  MemoryReplacement(MemoryFileSystem& files, const std::string& target, std::size_t number, bool inPlace)
      : files_(files), directory_(files, directoryOf(target)), number_(number), inPlace_(inPlace) {
    identity_ = FileIdentity{0, {}, target};
    path_ = target;
    targetName_ = nameOf(target);
    if (!inPlace_) {
      // The new entry exists from construction on and shows in paths() until replace moves it or
      // discard erases it.
      written_ = temporaryFor(target, number);
      files_.entries_[written_] = MemoryFileSystem::Entry{};
    }
  }
  // A replacement destroyed without a commit takes its new entry with it.
  ~MemoryReplacement() override { discard(); }
  MemoryReplacement(const MemoryReplacement&) = delete;
  MemoryReplacement& operator=(const MemoryReplacement&) = delete;

  ReplacementDirectory& directory() override { return directory_; }
  bool rewritesInPlace() const override { return inPlace_; }

  void write(const char* bytes, std::size_t n) override {
    ++files_.writeRequests;
    files_.failIfMarked(MemoryFileSystem::Operation::write);
    std::string& file = inPlace_ ? contents_ : files_.entries_.at(written_).bytes;
    // The capacity is shared by all replacements of the file system. With 10 bytes left, a write
    // of 16 appends 10, leaves a capacity of 0 and then throws diskFull, so the part that fitted
    // stays written.
    auto fits = static_cast<std::size_t>(std::min<std::uint64_t>(n, files_.writeCapacity));
    file.append(bytes, fits);
    files_.writeCapacity -= fits;
    if (fits < n) fail(FaultKind::diskFull);
  }
  std::uint64_t size() override {
    files_.failIfMarked(MemoryFileSystem::Operation::size);
    return inPlace_ ? contents_.size() : files_.entries_.at(written_).bytes.size();
  }
  void flush() override {
    if (flushed_) return;
    // Set before the fault check, so a failed flush is reported once and a later call returns
    // quietly.
    flushed_ = true;
    files_.failIfMarked(MemoryFileSystem::Operation::close);
  }

  // Must run before replace, while the target still holds its old contents. The whole entry is
  // copied, marks included; an empty backup records that there was no target, which makes a
  // rollback erase the new one.
  bool keepBackup() override {
    auto found = files_.entries_.find(path());
    backup_ = found == files_.entries_.end() ? std::nullopt : std::optional<MemoryFileSystem::Entry>(found->second);
    return true;
  }
  void replace() override {
    // The fault comes before replaced_ is set, so a replace that fails here leaves the target
    // untouched and restoreBackup has nothing to undo.
    files_.failIfMarked(MemoryFileSystem::Operation::replace);
    replaced_ = true;
    if (inPlace_) {
      // Only the bytes change, so the target keeps its marks; the other branch puts a fresh entry
      // in its place.
      files_.entries_.at(path()).bytes = contents_;
    } else {
      // Copied before the erase, which destroys the entry under the temporary name.
      MemoryFileSystem::Entry moved = files_.entries_.at(written_);
      files_.entries_.erase(written_);
      files_.entries_[path()] = moved;
    }
  }
  // Returns true when the target is back in its earlier state, including when it was never
  // replaced. After a failure replaced_ stays true.
  bool restoreBackup() noexcept override {
    if (!replaced_) return true;
    try {
      files_.failIfMarked(MemoryFileSystem::Operation::restore);
    } catch (const FileFault&) {
      if (!backup_) return false;
      // For "A/B.TXT" opened as number 3, the old entry is kept under the name ".B.TXT.3.old",
      // which backupPath then reports.
      keptBackup_ = joinPath(directoryOf(path()), "." + targetName() + "." + std::to_string(number_) + ".old");
      files_.entries_[keptBackup_] = *backup_;
      return false;
    }
    replaced_ = false;
    if (backup_) {
      files_.entries_[path()] = *backup_;
    } else {
      // The target did not exist before the commit, so giving back its old state means removing
      // it.
      files_.entries_.erase(path());
    }
    return true;
  }
  std::string backupPath() override { return keptBackup_; }
  void dropBackup() noexcept override {
    backup_.reset();
    // Ends this object's claim on the new entry, so the destructor's discard erases nothing.
    pending_ = false;
  }
  void discard() noexcept override {
    // After replace the entry has moved to the target's name, and in place there never was one.
    // Clearing pending_ makes repeated calls harmless.
    if (pending_ && !inPlace_ && !replaced_) files_.entries_.erase(written_);
    pending_ = false;
  }
  void removeIfAbandoned(std::string_view /*name*/, TemporaryOwner /*owner*/) noexcept override {}

 private:
  MemoryFileSystem& files_;
  MemoryDirectory directory_;
  std::size_t number_;
  bool inPlace_;
  std::string written_;   // the new entry beside the target, unless rewritten in place
  std::string contents_;  // in place: the new contents until the commit
  bool flushed_ = false;
  bool pending_ = true;
  bool replaced_ = false;
  std::optional<MemoryFileSystem::Entry> backup_;  // what the target held, while the commit may still give it back
  std::string keptBackup_;                         // where the backup stays when it could not be given back
};

std::unique_ptr<FileReader> MemoryFileSystem::openForReading(const std::string& givenPath, bool createIfMissing) {
  const std::string path = lookUp(givenPath);
  // Checked before the file itself, so a path in an absent directory fails as missingDirectory,
  // not missingFile, and is not created there.
  requireDirectoryOf(path);
  auto found = entries_.find(path);
  if (found == entries_.end()) {
    if (!createIfMissing) fail(FaultKind::missingFile);
    if (readOnlyMedium) fail(FaultKind::writeProtected);
    if (directoryRefusesEntries(path)) fail(FaultKind::accessRefused);
    found = entries_.emplace(path, Entry{}).first;
  }
  Entry& file = found->second;
  if (file.kind == EntryKind::directory) fail(FaultKind::isDirectory);
  if (file.kind == EntryKind::device) fail(FaultKind::notRegularFile);
  // Comes after the kind checks, so opening a directory or a device uses up no refusal.
  refuseIfHeld(file);
  // Readers advance the same counter that numbers replacements: after one reader, the next
  // replacement has number 1.
  ++opens_;
  return std::make_unique<MemoryReader>(*this, path);
}

std::unique_ptr<Replacement> MemoryFileSystem::openReplacement(const std::string& givenPath) {
  const std::string path = lookUp(givenPath);
  auto found = entries_.find(path);
  if (found != entries_.end()) {
    if (found->second.kind == EntryKind::directory) fail(FaultKind::isDirectory);
    if (found->second.kind == EntryKind::device) fail(FaultKind::notRegularFile);
    // The target's own mark refuses even where its directory would accept a new entry beside it.
    if (found->second.readOnly) fail(FaultKind::accessRefused);
    refuseIfHeld(found->second);
  }
  requireDirectoryOf(path);
  if (readOnlyMedium) fail(FaultKind::writeProtected);
  // As the real file system does, an existing target is rewritten in place where its directory
  // refuses new entries.
  bool inPlace = directoryRefusesEntries(path);
  // Rewriting in place needs an existing target, since replace assigns to the bytes of its entry.
  if (inPlace && found == entries_.end()) fail(FaultKind::accessRefused);
  return std::make_unique<MemoryReplacement>(*this, path, opens_++, inPlace);
}

}  // namespace quillmar
