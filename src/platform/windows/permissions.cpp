// SPDX-License-Identifier: ISC
// permissions.cpp -- builds a writers-only access list from a bulletin's, and carries a bulletin's list over
#include "platform/windows/permissions.h"

#include <aclapi.h>

#include <vector>

namespace quillmar {

namespace {

// The access list of a file, read through its handle, freed when it goes away.
class AccessList {
 public:
  explicit AccessList(HANDLE file) {
    if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list_, nullptr,
                        &descriptor_) != ERROR_SUCCESS) {
      list_ = nullptr;
      descriptor_ = nullptr;
    }
  }
  ~AccessList() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  AccessList(const AccessList&) = delete;
  AccessList& operator=(const AccessList&) = delete;

  PACL list() const { return list_; }
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

  // Whether inheritance from the directory is turned off for it.
  bool isProtected() const {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return descriptor_ != nullptr && GetSecurityDescriptorControl(descriptor_, &control, &revision) &&
           (control & SE_DACL_PROTECTED) != 0;
  }

  // Whether an entry was set on the file itself rather than inherited.
  bool hasOwnEntries() const {
    if (list_ == nullptr) return false;
    for (DWORD i = 0; i < list_->AceCount; ++i) {
      ACE_HEADER* header = nullptr;
      if (GetAce(list_, i, reinterpret_cast<void**>(&header)) && (header->AceFlags & INHERITED_ACE) == 0) return true;
    }
    return false;
  }

 private:
  PACL list_ = nullptr;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

ACCESS_MASK fileRights(ACCESS_MASK mask) {
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  MapGenericMask(&mask, &mapping);
  return mask;
}

// The entries of the writers-only list: each denial as it is, then writing (and nothing to
// read) for each account that the model lets write.
struct Entry {
  bool allowed;
  ACCESS_MASK rights;
  PSID account;
};

std::vector<Entry> writersOnly(PACL model) {
  std::vector<Entry> entries;
  for (bool allowed : {false, true}) {
    for (DWORD i = 0; i < model->AceCount; ++i) {
      ACE_HEADER* header = nullptr;
      if (!GetAce(model, i, reinterpret_cast<void**>(&header)) || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
      if (header->AceType == ACCESS_DENIED_ACE_TYPE && !allowed) {
        auto* denied = reinterpret_cast<ACCESS_DENIED_ACE*>(header);
        entries.push_back({false, fileRights(denied->Mask), &denied->SidStart});
      } else if (header->AceType == ACCESS_ALLOWED_ACE_TYPE && allowed) {
        auto* granted = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        if ((fileRights(granted->Mask) & FILE_WRITE_DATA) != 0) {
          entries.push_back({true, FILE_GENERIC_WRITE, &granted->SidStart});
        }
      }
    }
  }
  return entries;
}

}  // namespace

HANDLE createWritableOnly(const std::wstring& path, HANDLE model) {
  AccessList from(model);
  std::vector<Entry> entries = from.list() != nullptr ? writersOnly(from.list()) : std::vector<Entry>{};
  DWORD size = sizeof(ACL);
  for (const Entry& entry : entries) size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(entry.account);
  std::vector<DWORD> listBytes((size + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* list = reinterpret_cast<PACL>(listBytes.data());
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  bool built = !entries.empty() && InitializeAcl(list, size, ACL_REVISION) &&
               InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  for (const Entry& entry : entries) {
    built = built && (entry.allowed ? AddAccessAllowedAce(list, ACL_REVISION, entry.rights, entry.account)
                                    : AddAccessDeniedAce(list, ACL_REVISION, entry.rights, entry.account));
  }
  built = built && SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
          SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, built ? &attributes : nullptr,
                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

DWORD takeAccessList(const std::wstring& path, HANDLE model) {
  AccessList from(model);
  if (from.list() == nullptr || (!from.isProtected() && !from.hasOwnEntries())) return 0;
  // The list as it stands, its inherited entries and its protection with it, as ReplaceFileW
  // carries it over; the directory's entries are not merged in again.
  if (!SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, from.descriptor())) return GetLastError();
  return 0;
}

}  // namespace quillmar
