// SPDX-License-Identifier: ISC
#include "platform/interrupts.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace quillmar {

namespace {

constexpr int kTemporarySlots = 8;

char temporaryPaths[kTemporarySlots][PATH_MAX];
volatile sig_atomic_t temporaryInUse[kTemporarySlots];

char restoreBytes[256];
volatile sig_atomic_t restoreLength = 0;
int restoreDescriptor = -1;
termios restoreModes;
volatile sig_atomic_t restoreModesSet = 0;

extern "C" void onInterrupt(int signalNumber) {
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (temporaryInUse[slot]) unlink(temporaryPaths[slot]);
  }
  if (restoreDescriptor >= 0) {
    if (restoreLength > 0) {
      ssize_t ignored = write(restoreDescriptor, restoreBytes, static_cast<size_t>(restoreLength));
      (void)ignored;
    }
    if (restoreModesSet) tcsetattr(restoreDescriptor, TCSANOW, &restoreModes);
  }
  _exit(128 + signalNumber);
}

}  // namespace

void installInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void registerTemporary(const char* path) {
  std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return;
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (temporaryInUse[slot]) continue;
    std::memcpy(temporaryPaths[slot], path, length + 1);
    temporaryInUse[slot] = 1;
    return;
  }
}

void forgetTemporary(const char* path) {
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (temporaryInUse[slot] && std::strcmp(temporaryPaths[slot], path) == 0) temporaryInUse[slot] = 0;
  }
}

void registerTerminalRestore(int descriptor, const char* bytes, std::size_t length, const termios* modes) {
  restoreLength = 0;
  restoreModesSet = 0;
  restoreDescriptor = descriptor;
  if (length > sizeof restoreBytes) length = sizeof restoreBytes;
  std::memcpy(restoreBytes, bytes, length);
  restoreLength = static_cast<sig_atomic_t>(length);
  if (modes != nullptr) {
    restoreModes = *modes;
    restoreModesSet = 1;
  }
}

}  // namespace quillmar
