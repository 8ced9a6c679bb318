// SPDX-License-Identifier: ISC
// floor.c -- the least a run must do, measured beside quillmar by the benchmark
/*
 * The floor of one run: the system work and the scan that any program writing the same two
 * bulletins must do, and nothing else. It reads the configuration's first two lines (the
 * bulletin base path and the board directory), opens DIRECTORY/callers.log, reads its last
 * 15000 bytes with one pread, finds the "CALLER #" markers with quillmar's backward windows
 * (64 bytes below a position that starts at 15000 and steps down by 60 while above 65; after a
 * find, from one byte past the marker) up to ten of them, and writes the text after each
 * marker up to its line end into BASE.clr and BASE.bbs: each a new file beside the bulletin,
 * synced, renamed over it, and the directory synced after. One line goes to standard output.
 * No locale, no checks beyond the system calls' results; exit status 1 on a failure.
 *
 *   cc -O2 -static -o floor bench/floor.c && ./floor board.cfg
 */
#define _FILE_OFFSET_BITS 64  // a log past 2 GiB on a 32-bit target
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kTail = 15000, kWindow = 64, kStep = 60, kEntries = 10, kLine = 80 };

static char tail[kTail];
static char bulletin[kEntries * (kLine + 2) + 2];

static int fail(void) { return 1; }

/* The first "CALLER #" in the 64 bytes from window on, or NULL: the first byte sought with
   memchr and the rest compared, as quillmar's search does. */
static const char *find_marker(const char *window) {
  const char *end = window + kWindow;
  for (const char *at = window; (at = memchr(at, 'C', (size_t)(end - 8 + 1 - at))) != NULL; at++) {
    if (memcmp(at, "CALLER #", 8) == 0) return at;
    if (at + 1 > end - 8) break;
  }
  return NULL;
}

/* Writes the bulletin into PATH followed by SUFFIX and ".new", syncs it and renames it over
   PATH followed by SUFFIX. */
static int replace(const char *path, const char *suffix, size_t length) {
  char target[512], fresh[520];
  size_t base = strlen(path);
  if (base + 8 > sizeof target) return -1;
  memcpy(target, path, base);
  strcpy(target + base, suffix);
  strcpy(fresh, target);
  strcat(fresh, ".new");
  int file = open(fresh, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return -1;
  int ok = write(file, bulletin, length) == (ssize_t)length && fsync(file) == 0;
  if (close(file) != 0 || !ok) return -1;
  return rename(fresh, target);
}

int main(int argc, char **argv) {
  if (argc != 2) return fail();
  char config[1024];
  int file = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (file < 0) return fail();
  ssize_t got = read(file, config, sizeof config - 1);
  close(file);
  if (got <= 0) return fail();
  config[got] = '\0';
  char *base = config;
  char *directory = strchr(base, '\n');
  if (directory == NULL) return fail();
  *directory++ = '\0';
  base[strcspn(base, "\r")] = '\0';
  directory[strcspn(directory, "\r\n")] = '\0';

  char log[600];
  if (strlen(directory) + sizeof "/callers.log" > sizeof log) return fail();
  strcpy(log, directory);
  strcat(log, "/callers.log");
  file = open(log, O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (file < 0 || fstat(file, &info) != 0) return fail();
  off_t start = info.st_size > kTail ? info.st_size - kTail : 0;
  if (pread(file, tail, kTail, start) < 0) return fail();
  close(file);

  size_t length = 0;
  int entries = 0;
  for (int position = kTail; position > kWindow + 1 && entries < kEntries;) {
    const char *window = tail + position - kWindow - 1;
    const char *marker = find_marker(window);
    if (marker == NULL) {
      position -= kStep;
      continue;
    }
    const char *line = marker + 8;
    const char *end = tail + kTail;
    size_t taken = 0;
    while (line + taken < end && taken < kLine && line[taken] != '\r') taken++;
    memcpy(bulletin + length, line, taken);
    length += taken;
    bulletin[length++] = '\r';
    bulletin[length++] = '\n';
    entries++;
    position = (int)(marker - tail) + 2 - kStep;
  }

  char *slash = strrchr(base, '/');
  char folder[512] = ".";
  if (slash != NULL && (size_t)(slash - base) < sizeof folder) {
    memcpy(folder, base, (size_t)(slash - base));
    folder[slash - base] = '\0';
  }
  if (replace(base, ".clr", length) != 0 || replace(base, ".bbs", length) != 0) return fail();
  int directoryFile = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFile < 0 || fsync(directoryFile) != 0) return fail();
  close(directoryFile);
  static const char done[] = "Done.\r\n";
  return write(1, done, sizeof done - 1) == (ssize_t)(sizeof done - 1) ? 0 : 1;
}
