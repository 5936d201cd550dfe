/* A small C program over the installed libraries: opens a CHD image (no
 * parent), reads its logical data through the step protocol, prints the SHA-1
 * of the data beside the one the header carries, and the image's tracks.
 *
 *   chd_sha1 IMAGE
 *
 * Build it against an installed tree with CMake (find_package(kchd), see
 * CMakeLists.txt here) or with pkg-config:
 *   cc chd_sha1.c $(pkg-config --cflags --libs kchd kchd-encoding_sha1)
 */
#define _POSIX_C_SOURCE 200809L /* fseeko */
#define _FILE_OFFSET_BITS 64
#include <stdio.h>
#include <stdlib.h>

#include "encoding_sha1.h"
#include "kchd.h"

/* Serves one request of the library from the file: at most 1 MiB at a time. */
static int supply(kchd* handle, FILE* file, const kchd_request* request, unsigned char* buffer) {
  size_t count = request->length < (1u << 20) ? request->length : (1u << 20);
  if (request->tag != 0) return -1; /* a parent image's bytes: not handled here */
  if (fseeko(file, (off_t)request->offset, SEEK_SET) != 0) return -1;
  if (fread(buffer, 1, count, file) != count) return -1;
  return kchd_feed(handle, buffer, count);
}

static void print_hex(const uint8_t* bytes) {
  for (int i = 0; i < 20; ++i) printf("%02x", bytes[i]);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
    return 2;
  }
  FILE* file = fopen(argv[1], "rb");
  unsigned char* buffer = malloc(1u << 20);
  kchd* handle = kchd_new();
  if (!file || !buffer || !handle) {
    fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 2;
  }
  kchd_request request;
  int32_t r;
  while ((r = kchd_open_step(handle, &request)) == KCHD_NEED)
    if (supply(handle, file, &request, buffer) != 0) break;
  if (r != KCHD_OK) {
    fprintf(stderr, "%s: not a CHD image this program can read (%d)\n", argv[1], (int)r);
    return 1;
  }
  const struct kchd_info* info = kchd_info(handle);
  printf("version %u, %llu bytes in %u hunks of %u\n", info->version, (unsigned long long)info->logical_bytes,
         info->hunk_count, info->hunk_bytes);

  /* The data, one hunk-sized piece at a time. */
  uint8_t* piece = malloc(info->hunk_bytes);
  encoding_sha1_ctx sha1;
  encoding_sha1_init(&sha1);
  for (uint64_t at = 0; piece && at < info->logical_bytes; at += info->hunk_bytes) {
    const uint64_t left = info->logical_bytes - at;
    const uint64_t n = left < info->hunk_bytes ? left : info->hunk_bytes;
    r = kchd_read_begin(handle, at, piece, n);
    if (r == KCHD_OK) {
      while ((r = kchd_read_step(handle, &request)) == KCHD_NEED) {
        if (supply(handle, file, &request, buffer) != 0) {
          r = KCHD_ERR_DATA;
          break;
        }
      }
    }
    if (r != KCHD_OK) {
      fprintf(stderr, "%s: hunk %llu does not decode (%d)\n", argv[1], (unsigned long long)(at / info->hunk_bytes), (int)r);
      return 1;
    }
    encoding_sha1_update(&sha1, piece, n);
  }
  uint8_t digest[20];
  encoding_sha1_final(&sha1, digest);
  printf("data SHA-1 ");
  print_hex(digest);
  printf("\nheader raw SHA-1 ");
  print_hex(info->raw_sha1);
  printf("\n%u tracks\n", kchd_track_count(handle));
  for (uint32_t i = 0; i < kchd_track_count(handle); ++i) {
    const struct kchd_track* t = kchd_track(handle, i);
    printf("  track %u: type %u, %u frames\n", t->number, t->type, t->frames);
  }
  free(piece);
  free(buffer);
  kchd_free(handle);
  fclose(file);
  return 0;
}
