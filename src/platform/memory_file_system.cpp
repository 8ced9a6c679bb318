// SPDX-License-Identifier: ISC
#include "platform/memory_file_system.h"

#include <algorithm>

#include "platform/path.h"

namespace quillmar {

namespace {

// Keeps a whole file system in one map from path to entry, beside a list of opened files whose
// index is the handle. Adding and looking up normalize the path, while the open calls use it as
// given, so it must already be in the form resolve returns. Replacement bytes gather in a
// temporary entry until commitReplacements moves it onto its target or discardReplacements erases
// it. Refusals leave as a thrown FileFault.
[[noreturn]] void fail(FaultKind kind) { throw FileFault{kind}; }

std::string temporaryFor(const std::string& target) {
  // The temporary is placed beside its target: "callers.log" is written as ".callers.log.new" in
  // the same directory.
  std::string name = ".";
  name.append(nameOf(target)).append(".new");
  return joinPath(directoryOf(target), name);
}

}  // namespace

void MemoryFileSystem::addDirectory(const std::string& path) {
  std::string normal = normalizePath(path);
  // Ends the recursion. The root and the empty path get no entry, and requireDirectoryOf accepts
  // both without one.
  if (normal.empty() || normal == "/") return;
  addDirectory(directoryOf(normal));
  entries_[normal].kind = EntryKind::directory;
}

void MemoryFileSystem::addFile(const std::string& path, const std::string& bytes) {
  std::string normal = normalizePath(path);
  addDirectory(directoryOf(normal));
  // An existing entry is reused, so its readOnly and heldRefusals marks outlast the change of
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

void MemoryFileSystem::remove(const std::string& path) { entries_.erase(normalizePath(path)); }

// The pointer stays good while other entries come and go, until this entry itself is erased.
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

std::string MemoryFileSystem::resolve(const std::string& path) { return normalizePath(path); }

// Each operation holds one mark; a second call before it fires replaces the first fault.
void MemoryFileSystem::failNext(Operation operation, FaultKind fault) { nextFaults_[operation] = fault; }

void MemoryFileSystem::failIfMarked(Operation operation) {
  auto marked = nextFaults_.find(operation);
  if (marked == nextFaults_.end()) return;
  FaultKind fault = marked->second;
  // The mark goes before the throw, so the following call of the operation succeeds. The fault is
  // copied first because erasing ends the iterator.
  nextFaults_.erase(marked);
  fail(fault);
}

void MemoryFileSystem::requireDirectoryOf(const std::string& path) const {
  std::string parent = directoryOf(path);
  if (parent.empty() || parent == "/") return;
  auto found = entries_.find(parent);
  if (found == entries_.end() || found->second.kind != EntryKind::directory) fail(FaultKind::missingDirectory);
}

void MemoryFileSystem::refuseIfHeld(Entry& file) {
  if (file.heldRefusals == 0) return;
  // A positive count wears off: with 2, two opens fail and the third passes. A negative one is
  // never lowered and refuses for good.
  if (file.heldRefusals > 0) --file.heldRefusals;
  fail(FaultKind::lockConflict);
}

MemoryFileSystem::OpenFile& MemoryFileSystem::openFile(FileHandle handle) {
  // Opened files are never taken off the list, so a handle is not reused. The reference lasts only
  // until the next open, which may move the list.
  return files_.at(static_cast<std::size_t>(handle));
}

FileHandle MemoryFileSystem::openForReading(const std::string& path, bool createIfMissing) {
  requireDirectoryOf(path);
  auto found = entries_.find(path);
  if (found == entries_.end()) {
    if (!createIfMissing) fail(FaultKind::missingFile);
    if (readOnlyMedium) fail(FaultKind::writeProtected);
    found = entries_.emplace(path, Entry{}).first;
  }
  Entry& file = found->second;
  if (file.kind == EntryKind::directory) fail(FaultKind::isDirectory);
  if (file.kind == EntryKind::device) fail(FaultKind::notRegularFile);
  refuseIfHeld(file);
  files_.push_back(OpenFile{path, path});
  return static_cast<FileHandle>(files_.size() - 1);
}

FileHandle MemoryFileSystem::openReplacement(const std::string& path) {
  auto found = entries_.find(path);
  if (found != entries_.end()) {
    if (found->second.kind == EntryKind::directory) fail(FaultKind::isDirectory);
    if (found->second.kind == EntryKind::device) fail(FaultKind::notRegularFile);
    if (found->second.readOnly) fail(FaultKind::accessRefused);
    // The target's checks precede any change, so a refused open leaves neither a temporary nor a
    // handle behind.
    refuseIfHeld(found->second);
  }
  requireDirectoryOf(path);
  if (readOnlyMedium) fail(FaultKind::writeProtected);
  std::string temporary = temporaryFor(path);
  // A leftover temporary of the same name is replaced by an empty one, so writing starts from
  // nothing.
  entries_[temporary] = Entry{};
  OpenFile file{temporary, path};
  file.replacement = true;
  file.pending = true;
  files_.push_back(file);
  return static_cast<FileHandle>(files_.size() - 1);
}

std::size_t MemoryFileSystem::readAt(FileHandle handle, std::uint64_t offset, char* destination, std::size_t n) {
  ++readRequests;
  failIfMarked(Operation::read);
  const std::string& bytes = entries_.at(openFile(handle).path).bytes;
  // Reading at or past the end answers 0, and the subtraction below cannot wrap.
  if (offset >= bytes.size()) return 0;
  std::size_t count = std::min<std::uint64_t>(n, bytes.size() - offset);
  std::copy_n(bytes.data() + offset, count, destination);
  return count;
}

void MemoryFileSystem::write(FileHandle handle, const char* bytes, std::size_t n) {
  ++writeRequests;
  failIfMarked(Operation::write);
  std::string& file = entries_.at(openFile(handle).path).bytes;
  // A write that does not fit is kept in part: with 10 bytes of capacity and 16 to write, 10 are
  // appended, then the disk is full.
  auto fits = static_cast<std::size_t>(std::min<std::uint64_t>(n, writeCapacity));
  file.append(bytes, fits);
  writeCapacity -= fits;
  if (fits < n) fail(FaultKind::diskFull);
}

std::uint64_t MemoryFileSystem::size(FileHandle handle) {
  failIfMarked(Operation::size);
  return entries_.at(openFile(handle).path).bytes.size();
}

void MemoryFileSystem::close(FileHandle handle) {
  openFile(handle).open = false;
  failIfMarked(Operation::close);
}

void MemoryFileSystem::commitReplacements() {
  // Failing ahead of the loop leaves every replacement pending, so they can still be discarded or
  // committed later.
  failIfMarked(Operation::commit);
  for (OpenFile& file : files_) {
    if (!file.pending) continue;
    file.open = false;
    // The entry is copied before its path is erased. The target takes over the temporary's marks
    // along with its bytes, losing those it had.
    Entry replaced = entries_.at(file.path);
    entries_.erase(file.path);
    entries_[file.target] = replaced;
    file.pending = false;
  }
}

void MemoryFileSystem::discardReplacements() noexcept {
  for (OpenFile& file : files_) {
    if (!file.pending) continue;
    file.open = false;
    entries_.erase(file.path);
    file.pending = false;
  }
}

}  // namespace quillmar
