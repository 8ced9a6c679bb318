// SPDX-License-Identifier: ISC
// timer.c -- wall times of commands run in turn, back to back or each after an idle gap
/*
 * Runs each command RUNS times, the commands taking turns (in reverse order every other round,
 * so that a burst of load elsewhere falls on all alike), and prints for each the median wall
 * time of its runs in milliseconds, one line per command in the order given: "MEDIAN-MS NAME".
 * A run's time is from fork to the wait4 that reaps it; its standard output goes to /dev/null
 * and a run that fails stops the timer with exit status 1. A command that begins with -C DIR
 * runs in that directory. With a GAP above 0, the timer sleeps
 * that many seconds before every run, so that each run starts on a machine that has been idle
 * as far as this benchmark goes, as a run from cron or after a call does.
 *
 *   timer RUNS GAP NAME -- [-C DIR] COMMAND... [-- NAME -- [-C DIR] COMMAND...]...
 *   timer 30 0.3 quillmar -- ./quillmar board.cfg -- tail -- tail -c 15000 board/callers.log
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMostCommands = 16 };

struct Command {
  const char *name;
  char **words;  // ends with a null pointer
  double *milliseconds;
};

static double now(void) {
  struct timespec clock;
  clock_gettime(CLOCK_MONOTONIC, &clock);
  return (double)clock.tv_sec * 1e3 + (double)clock.tv_nsec / 1e6;
}

static void pause_for(double seconds) {
  if (seconds <= 0) return;
  struct timespec gap = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
  while (nanosleep(&gap, &gap) != 0) {
  }
}

// One run of the command: its wall time in milliseconds, or -1 when it fails.
static double run_once(char **words) {
  double start = now();
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int nothing = open("/dev/null", O_WRONLY);
    if (nothing >= 0) dup2(nothing, 1);
    if (strcmp(words[0], "-C") == 0) {
      if (words[1] == NULL || chdir(words[1]) != 0) _exit(126);
      words += 2;
    }
    execvp(words[0], words);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return -1;
  double end = now();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? end - start : -1;
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: timer RUNS GAP NAME -- [-C DIR] COMMAND... [-- NAME -- [-C DIR] COMMAND...]...\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  double gap = atof(argv[2]);
  struct Command commands[kMostCommands];
  int count = 0;
  // NAME -- WORDS... up to the next "--" that is followed by a name and another "--".
  for (int at = 3; at < argc && count < kMostCommands;) {
    if (at + 2 >= argc || strcmp(argv[at + 1], "--") != 0) {
      fprintf(stderr, "timer: expected NAME -- COMMAND at %s\n", argv[at]);
      return 2;
    }
    struct Command *command = &commands[count++];
    command->name = argv[at];
    command->words = &argv[at + 2];
    int end = at + 2;
    while (end < argc && !(strcmp(argv[end], "--") == 0 && end + 2 < argc && strcmp(argv[end + 2], "--") == 0)) end++;
    at = end + 1;
    argv[end < argc ? end : argc] = NULL;
    command->milliseconds = calloc((size_t)runs, sizeof(double));
    if (command->milliseconds == NULL) return 2;
  }
  for (int round = 0; round < runs; round++) {
    for (int turn = 0; turn < count; turn++) {
      struct Command *command = &commands[round % 2 == 0 ? turn : count - 1 - turn];
      pause_for(gap);
      double taken = run_once(command->words);
      if (taken < 0) {
        fprintf(stderr, "timer: %s failed\n", command->name);
        return 1;
      }
      command->milliseconds[round] = taken;
    }
  }
  for (int index = 0; index < count; index++) {
    struct Command *command = &commands[index];
    qsort(command->milliseconds, (size_t)runs, sizeof(double), by_value);
    double median = runs % 2 ? command->milliseconds[runs / 2]
                             : (command->milliseconds[runs / 2 - 1] + command->milliseconds[runs / 2]) / 2;
    printf("%.3f %s\n", median, command->name);
  }
  return 0;
}
