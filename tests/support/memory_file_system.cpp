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

// Being noreturn, it lets callers carry on as if their check had passed: openForReading uses what
// it found without an else branch.
[[noreturn]] void fail(FaultKind kind) { throw FileFault{kind, 0, 0, reasonOf(kind)}; }

// The directory part of a normalized path: "" for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // A slash at position 0 needs its own case, because substr(0, 0) would give "", which stands for
  // a bare name without a directory.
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
  // For target "out/a.txt" and handle 3 the name is ".a.txt.3.new", joined to "out".
  std::string name = ".";
  name.append(nameOf(target)).append(".").append(std::to_string(handle)).append(".new");
  return joinPath(directoryOf(target), name);
}

}  // namespace

void MemoryFileSystem::addDirectory(const std::string& path) {
  std::string normal = normalizePath(path);
  // Ends the recursion: "a/b/c" first adds "a", then "a/b", then itself. Neither "" nor "/" is
  // ever stored here, so the other methods have to treat both as present.
  if (normal.empty() || normal == "/") return;
  addDirectory(directoryOf(normal));
  entries_[normal].kind = EntryKind::directory;
}

void MemoryFileSystem::addFile(const std::string& path, const std::string& bytes) {
  std::string normal = normalizePath(path);
  addDirectory(directoryOf(normal));
  // An entry already at the path is reused, so its readOnly and heldRefusals marks outlive the new
  // bytes.
  Entry& file = entries_[normal];
  file.kind = EntryKind::file;
  file.bytes = bytes;
}

void MemoryFileSystem::addDevice(const std::string& path) {
  std::string normal = normalizePath(path);
  addDirectory(directoryOf(normal));
  entries_[normal].kind = EntryKind::device;
}

// Erases this one entry only. Files below a removed directory stay in the map, but opening them
// fails with missingDirectory.
void MemoryFileSystem::remove(const std::string& path) { entries_.erase(normalizePath(path)); }

// Ignores separators but not case, unlike lookUp. The pointer stays good while other entries come
// and go, until this entry is erased; a replace that moves a temporary over it resets its marks.
MemoryFileSystem::Entry* MemoryFileSystem::entry(const std::string& path) {
  auto found = entries_.find(normalizePath(path));
  return found == entries_.end() ? nullptr : &found->second;
}

std::optional<std::string> MemoryFileSystem::contents(const std::string& path) const {
  auto found = entries_.find(normalizePath(path));
  if (found == entries_.end() || found->second.kind != EntryKind::file) return std::nullopt;
  return found->second.bytes;
}

// Lists the temporaries of replacements still under way as well, since they are ordinary entries.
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
  // Each operation has one mark, so a second call for the same operation overrides the first.
  nextFaults_[operation] = MarkedFault{fault, passing, times};
}

void MemoryFileSystem::failIfMarked(Operation operation) {
  auto marked = nextFaults_.find(operation);
  if (marked == nextFaults_.end()) return;
  // With passing 2 and times 1, the first two calls count passing down to 0, the third throws and
  // removes the mark, and the fourth succeeds.
  if (marked->second.passing > 0) {
    --marked->second.passing;
    return;
  }
  // Copied out first, because the erase on the next line invalidates the iterator.
  FaultKind fault = marked->second.fault;
  if (--marked->second.times == 0) nextFaults_.erase(marked);
  fail(fault);
}

std::string MemoryFileSystem::lookUp(const std::string& givenPath) const {
  std::string path = normalizePath(givenPath);
  // An exact match wins before case is ignored, so "A" and "a" can exist side by side and each
  // still be opened by its own name.
  if (entries_.contains(path)) return path;
  std::vector<std::string> matches;
  for (const auto& [name, entry] : entries_) {
    if (sameNameIgnoringCase(name, path)) matches.push_back(name);
  }
  if (matches.size() > 1) throw FileFault{FaultKind::accessRefused, 0, 0, path + " matches several entries"};
  // With no match the normalized path itself goes back, so that the caller can create it or report
  // it missing.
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
  // A count of 2 refuses two opens and lets the third through. A negative count is never lowered,
  // so it refuses for good.
  if (file.heldRefusals == 0) return;
  if (file.heldRefusals > 0) --file.heldRefusals;
  fail(FaultKind::lockConflict);
}

MemoryFileSystem::OpenFile& MemoryFileSystem::openFile(FileHandle handle) {
  // A handle is an index into files_, whose elements are never removed, so no handle is given out
  // twice. The reference returned lasts only until the next open, which may move the vector.
  return files_.at(static_cast<std::size_t>(handle));
}

FileHandle MemoryFileSystem::openForReading(const std::string& givenPath, bool createIfMissing) {
  const std::string path = lookUp(givenPath);
  requireDirectoryOf(path);
  auto found = entries_.find(path);
  if (found == entries_.end()) {
    if (!createIfMissing) fail(FaultKind::missingFile);
    if (readOnlyMedium) fail(FaultKind::writeProtected);
    if (directoryRefusesEntries(path)) fail(FaultKind::accessRefused);
    // The empty file exists from here on; abandon does not take it back, because this handle is
    // never pending.
    found = entries_.emplace(path, Entry{}).first;
  }
  Entry& file = found->second;
  if (file.kind == EntryKind::directory) fail(FaultKind::isDirectory);
  if (file.kind == EntryKind::device) fail(FaultKind::notRegularFile);
  // Comes after the kind checks, so a directory or device does not use up a refusal.
  refuseIfHeld(file);
  OpenFile open;
  open.path = path;
  open.target = path;
  files_.push_back(open);
  return static_cast<FileHandle>(files_.size() - 1);
}

FileHandle MemoryFileSystem::openReplacement(const std::string& givenPath) {
  const std::string path = lookUp(givenPath);
  auto found = entries_.find(path);
  if (found != entries_.end()) {
    if (found->second.kind == EntryKind::directory) fail(FaultKind::isDirectory);
    if (found->second.kind == EntryKind::device) fail(FaultKind::notRegularFile);
    if (found->second.readOnly) fail(FaultKind::accessRefused);
    refuseIfHeld(found->second);
  }
  requireDirectoryOf(path);
  if (readOnlyMedium) fail(FaultKind::writeProtected);
  OpenFile file;
  file.path = path;
  file.target = path;
  file.replacement = true;
  file.pending = true;
  // In place, path stays the target and the new bytes gather in the handle's contents, so the
  // target keeps its old bytes until replace.
  if (directoryRefusesEntries(path)) {
    // As the real file system does, an existing target is then rewritten in place.
    if (found == entries_.end()) fail(FaultKind::accessRefused);
    file.inPlace = true;
  } else {
    // files_.size() is the handle this open is about to receive, which makes the temporary's name
    // unique. Its entry must exist before the first write, which looks it up with at().
    file.path = temporaryFor(path, files_.size());
    entries_[file.path] = Entry{};
  }
  files_.push_back(file);
  return static_cast<FileHandle>(files_.size() - 1);
}

FileIdentity MemoryFileSystem::identity(FileHandle handle) { return FileIdentity{0, {}, openFile(handle).target}; }

bool MemoryFileSystem::rewritesInPlace(FileHandle handle) { return openFile(handle).inPlace; }

const std::string& MemoryFileSystem::resolvedPath(FileHandle handle) { return openFile(handle).target; }

std::size_t MemoryFileSystem::readAt(FileHandle handle, std::uint64_t offset, char* destination, std::size_t n) {
  // Counted before a marked fault can throw, so failed requests count too.
  ++readRequests;
  failIfMarked(Operation::read);
  const std::string& bytes = entries_.at(openFile(handle).path).bytes;
  // Also keeps the subtraction below from wrapping around. With 10 bytes held, offset 8 and n 4,
  // the count is 2.
  if (offset >= bytes.size()) return 0;
  std::size_t count = std::min<std::uint64_t>(n, bytes.size() - offset);
  std::copy_n(bytes.data() + offset, count, destination);
  return count;
}

void MemoryFileSystem::write(FileHandle handle, const char* bytes, std::size_t n) {
  ++writeRequests;
  failIfMarked(Operation::write);
  OpenFile& open = openFile(handle);
  std::string& file = open.inPlace ? open.contents : entries_.at(open.path).bytes;
  // With a capacity of 5 and n of 8, five bytes are appended, the capacity drops to 0 and the call
  // throws diskFull; the partial bytes stay. Capacity is shared by all handles and is not given
  // back by abandon.
  auto fits = static_cast<std::size_t>(std::min<std::uint64_t>(n, writeCapacity));
  file.append(bytes, fits);
  writeCapacity -= fits;
  if (fits < n) fail(FaultKind::diskFull);
}

std::uint64_t MemoryFileSystem::size(FileHandle handle) {
  failIfMarked(Operation::size);
  const OpenFile& open = openFile(handle);
  return open.inPlace ? open.contents.size() : entries_.at(open.path).bytes.size();
}

void MemoryFileSystem::close(FileHandle handle) {
  // pending is left set, so a closed replacement can still be committed, or abandoned with its
  // temporary removed.
  openFile(handle).open = false;
  failIfMarked(Operation::close);
}

void MemoryFileSystem::abandon(FileHandle handle) noexcept {
  // Plain indexing, because an exception from at() would end the program in a noexcept method; the
  // handle must be one given out by an open.
  OpenFile& file = files_[static_cast<std::size_t>(handle)];
  file.open = false;
  // In place, path is the target itself, so erasing it would destroy the old file. After a replace
  // the temporary's name is already gone and the erase does nothing.
  if (file.pending && !file.inPlace) entries_.erase(file.path);
  file.pending = false;
}

void MemoryFileSystem::removeStaleTemporaries(std::span<const FileHandle> /*replacements*/) noexcept {
  // No earlier run has left anything behind in memory.
}

void MemoryFileSystem::beginCommit(std::span<const FileHandle> /*replacements*/) {
  // A marked fault throws before heldCommits is looked at, so it does not use up one of those
  // refusals.
  failIfMarked(Operation::lock);
  if (heldCommits == 0) return;
  --heldCommits;
  fail(FaultKind::lockConflict);
}

void MemoryFileSystem::endCommit() noexcept {}

bool MemoryFileSystem::keepBackup(FileHandle replacement) {
  OpenFile& file = openFile(replacement);
  auto found = entries_.find(file.target);
  // Must run before replace, while the target still holds its old entry. An empty backup records
  // that there was no target, which restoreBackup undoes by erasing the new one.
  file.backup = found == entries_.end() ? std::nullopt : std::optional<Entry>(found->second);
  return true;
}

void MemoryFileSystem::replace(FileHandle replacement) {
  // Throws before anything changes: replaced stays false, and a rollback then leaves this target
  // alone.
  failIfMarked(Operation::replace);
  OpenFile& file = openFile(replacement);
  file.replaced = true;
  if (file.inPlace) {
    // Only the bytes change here, so the target keeps its marks; the other branch puts the
    // temporary's whole entry in its place.
    entries_.at(file.target).bytes = file.contents;
  } else {
    Entry moved = entries_.at(file.path);
    entries_.erase(file.path);
    entries_[file.target] = moved;
  }
}

bool MemoryFileSystem::restoreBackup(FileHandle replacement) noexcept {
  OpenFile& file = files_[static_cast<std::size_t>(replacement)];
  // Nothing to undo, and a marked restore fault is kept for a target that was really replaced.
  if (!file.replaced) return true;
  try {
    // The fault is caught here because it may not leave a noexcept method. The target then keeps
    // its new contents, and the old entry, if there was one, is stored beside it: for "out/a.txt"
    // and handle 3 as ".a.txt.3.old".
    failIfMarked(Operation::restore);
  } catch (const FileFault&) {
    if (!file.backup) return false;
    file.keptBackup =
        joinPath(directoryOf(file.target), "." + nameOf(file.target) + "." + std::to_string(replacement) + ".old");
    entries_[file.keptBackup] = *file.backup;
    return false;
  }
  file.replaced = false;
  if (file.backup) {
    entries_[file.target] = *file.backup;
  } else {
    entries_.erase(file.target);
  }
  return true;
}

std::string MemoryFileSystem::backupPath(FileHandle replacement) { return openFile(replacement).keptBackup; }

void MemoryFileSystem::dropBackup(FileHandle replacement) noexcept {
  OpenFile& file = files_[static_cast<std::size_t>(replacement)];
  // Call this only once the commit stands: replaced remains set, so a later restoreBackup would
  // find no backup and erase the target.
  file.backup.reset();
  file.open = false;
  file.pending = false;
}

void MemoryFileSystem::flushDirectories(std::span<const FileHandle> /*replacements*/) {
  // By now the targets hold their new contents, and a fault here does not undo them; that takes
  // restoreBackup on each handle.
  failIfMarked(Operation::syncDirectory);
}

}  // namespace quillmar
