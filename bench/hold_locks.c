// SPDX-License-Identifier: ISC
// hold_locks.c -- a process that fills the machine's lock table, as any local user can
/*
 * Takes COUNT fcntl write locks, a thousand to a file of its own (each file unlinked at once,
 * a lock on every other byte so that no two merge; the kernel walks a file's locks for each
 * new one, so more to a file would take long to set), writes the file READY-FILE when it holds
 * them all, and holds them until it is ended. /proc/locks then lists COUNT lines more, as it
 * would for a database or a user's program elsewhere on the machine. While they are held, every
 * program on the machine that reads /proc/locks pays for them.
 *
 *   hold_locks 100000 ready & ... ; kill $!
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { kLocksPerFile = 1000 };

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: hold_locks COUNT READY-FILE\n");
    return 2;
  }
  long count = atol(argv[1]);
  int file = -1;
  for (long lock = 0; lock < count; lock++) {
    if (lock % kLocksPerFile == 0) {
      char name[] = "/tmp/hold_locks-XXXXXX";
      file = mkstemp(name);
      if (file < 0) {
        perror("hold_locks: mkstemp");
        return 1;
      }
      unlink(name);
    }
    off_t byte = 2 * (off_t)(lock % kLocksPerFile);
    struct flock one = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = byte, .l_len = 1};
    if (fcntl(file, F_SETLK, &one) != 0) {
      perror("hold_locks: fcntl");
      return 1;
    }
  }
  int ready = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (ready < 0) return 1;
  close(ready);
  for (;;) pause();
}
