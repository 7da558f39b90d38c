/* The floor of one durable file replacement: create, write, fsync the file,
 * rename it over the target, fsync the folder. No naming, no serialisation,
 * no error cleanup: what no atomic writer can beat on this disk.
 * Returns 0, or -1 with errno set. */
#include "bench/fsync_floor.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int fsync_floor_replace(const char* dir, const char* data, size_t size) {
  char temp[4096], target[4096];
  snprintf(temp, sizeof temp, "%s/.floor-tmp", dir);
  snprintf(target, sizeof target, "%s/floor.json", dir);
  int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (write(fd, data, size) != (ssize_t)size || fsync(fd) != 0 || close(fd) != 0) return -1;
  if (rename(temp, target) != 0) return -1;
  int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  int rc = fsync(dfd);
  close(dfd);
  return rc;
}
