/* A tiny FUSE file system for the mount tests: an empty root directory
 * that answers EHOSTDOWN while the file named by --down-flag exists, the
 * way a network share answers once its server has gone.
 *
 *   smb_test_fs [--down-flag FILE] MOUNTPOINT
 */
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fuse.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* down_flag;

static int host_is_down(void) { return down_flag != NULL && access(down_flag, F_OK) == 0; }

static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  /* Every stat reaches us: nothing may answer from the kernel's cache. */
  cfg->attr_timeout = 0;
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  return NULL;
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  if (host_is_down()) return -EHOSTDOWN;
  if (strcmp(path, "/") != 0) return -ENOENT;
  memset(st, 0, sizeof *st);
  st->st_mode = S_IFDIR | 0755;
  st->st_nlink = 2;
  return 0;
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  if (host_is_down()) return -EHOSTDOWN;
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", NULL, 0, 0);
  fill(buf, "..", NULL, 0, 0);
  return 0;
}

static const struct fuse_operations fs_operations = {
    .init = fs_init,
    .getattr = fs_getattr,
    .readdir = fs_readdir,
};

int main(int argc, char* argv[]) {
  char* args[8];
  int count = 0;
  args[count++] = argv[0];
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "--down-flag") == 0) {
    down_flag = argv[i + 1];
    i += 2;
  }
  if (i + 1 != argc) return 2;
  args[count++] = argv[i];
  args[count++] = "-s";
  args[count++] = "-o";
  args[count++] = "fsname=smb_test_fs";
  args[count] = NULL;
  return fuse_main(count, args, &fs_operations, NULL);
}
