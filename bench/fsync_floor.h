/* One durable replacement of DIR/floor.json by SIZE bytes of DATA, with the
 * bare system calls (the floor that atomic_write is measured against). */
#ifndef ORVANE_BENCH_FSYNC_FLOOR_H
#define ORVANE_BENCH_FSYNC_FLOOR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int fsync_floor_replace(const char* dir, const char* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
