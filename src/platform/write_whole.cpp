// SPDX-License-Identifier: ISC
#include "platform/write_whole.h"

#include <unistd.h>

#include <cerrno>

namespace quillmar {

// Calls write until no bytes are left, dropping those taken each time, so a short write resumes at
// the first byte not yet taken.
int writeWhole(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace quillmar
