// SPDX-License-Identifier: ISC
// insn_count.c -- a qemu-user plugin that counts the guest instructions a program executes
/*
 * Counts every guest instruction that qemu executes: each translated block adds its number of
 * instructions to the count whenever it runs (an inline add, no call per block). Run qemu with
 * -singlestep, so that every block is one instruction and a block left early by a fault or a
 * system call counts only what ran. At the end the count goes to qemu's log as one line,
 * "instructions N", which -d plugin -D FILE puts in a file.
 *
 *   cc -shared -fPIC -I QEMU-SOURCE/include/qemu -o libinsn_count.so bench/insn_count.c
 *   qemu-aarch64 -singlestep -plugin ./libinsn_count.so -d plugin -D count.log PROGRAM...
 */
#include <inttypes.h>
#include <qemu-plugin.h>
#include <stdio.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

static uint64_t executed;

static void translated(qemu_plugin_id_t id, struct qemu_plugin_tb *block) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(block, QEMU_PLUGIN_INLINE_ADD_U64, &executed,
                                           qemu_plugin_tb_n_insns(block));
}

static void finished(qemu_plugin_id_t id, void *unused) {
  (void)id;
  (void)unused;
  char line[64];
  snprintf(line, sizeof line, "instructions %" PRIu64 "\n", executed);
  qemu_plugin_outs(line);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv) {
  (void)info;
  (void)argc;
  (void)argv;
  qemu_plugin_register_vcpu_tb_trans_cb(id, translated);
  qemu_plugin_register_atexit_cb(id, finished, NULL);
  return 0;
}
