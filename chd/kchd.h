/*
 * kchd: a CHD (compressed hunks of data) image reader that never performs I/O.
 *
 * Every byte range the library needs is asked of the caller through a step
 * interface: a step function returns KCHD_NEED after filling a kchd_request,
 * the caller reads that range of the file and hands it over with one of the
 * feed functions, then calls the step again. Opening walks the header, the
 * hunk map and the metadata chain; reads decode hunks through the codecs the
 * image names. The library also writes simple uncompressed version 5 images
 * through a caller-supplied write function.
 *
 * A handle is not thread-safe; distinct handles are independent. Every
 * function tolerates a null handle. Nothing is thrown, printed or logged.
 */
#ifndef KCHD_H
#define KCHD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes shared by every function that returns a status. */
enum {
  KCHD_NEED = 1,              /* a step filled the request: feed the bytes and call it again */
  KCHD_OK = 0,                /* success; for a step function, finished */
  KCHD_ERR_DATA = -1,         /* malformed image content */
  KCHD_ERR_ARG = -2,          /* null pointer, wrong state, range or index out of bounds */
  KCHD_ERR_NOMEM = -3,        /* an allocation failed */
  KCHD_ERR_UNSUPPORTED = -4,  /* version, compression type, codec tag or pipeline depth */
  KCHD_ERR_CHECKSUM = -5,     /* compressed-map CRC-16, or a hunk's CRC-16 or CRC-32, mismatch */
  KCHD_ERR_PARENT = -6,       /* parent reference without a parent, or a parent not wanted */
  KCHD_ERR_STATE = -7         /* nothing to feed, mismatched feed, no read begun, no tracks */
};

typedef struct kchd kchd;

/* One byte range of a file the library wants. tag 0: this image; 1: the parent's. */
typedef struct kchd_request {
  uint64_t offset;
  uint32_t length;
  uint32_t tag;
} kchd_request;

/* What the header says about the image (the first part of the handle). */
struct kchd_info {
  uint64_t logical_bytes;
  uint32_t version;
  uint32_t hunk_bytes;
  uint32_t unit_bytes;
  uint32_t hunk_count;
  uint32_t compressors[4]; /* codec tags; "zlib" is 0x7A6C6962; 0 = stored as is */
  uint8_t sha1[20];
  uint8_t raw_sha1[20];
  uint8_t parent_sha1[20];
  uint32_t has_parent;
};

/* One decoded hunk-map entry; the meaning of kind depends on the version. */
typedef struct kchd_map_entry {
  uint64_t offset;
  uint32_t length;
  uint32_t crc;
  uint8_t kind;
} kchd_map_entry;

typedef struct kchd_metadata_entry {
  uint32_t tag;
  uint8_t flags;
  uint32_t length;
  const uint8_t* data;
} kchd_metadata_entry;

/* One CD, GD-ROM or DVD track, in frame order. */
struct kchd_track {
  uint64_t offset;       /* logical byte offset of the first frame */
  uint32_t number;
  uint32_t type;         /* 0 MODE1 ... 6 MODE2_RAW, 7 anything else (audio) */
  uint32_t subType;      /* 0 none, 1 RW_RAW, 2 RW */
  uint32_t dataSize;     /* sector data bytes per frame */
  uint32_t subSize;      /* subcode bytes per frame: 96 or 0 */
  uint32_t frames;
  uint32_t padFrames;    /* frames added to reach a multiple of 4 */
  uint32_t pregap;
  uint32_t storedPregap;
  uint32_t postgap;
  uint32_t startFrame;
  uint32_t synthetic;    /* 1 for the single track made up for a DVD image */
};

/* kchd_info and kchd_track name both a record and the function returning it,
 * which C allows; C++ compilers may warn that the function hides the type. */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#endif

/* Handle and feeding. */
kchd* kchd_new(void);
void kchd_free(kchd* handle);
int32_t kchd_feed(kchd* handle, const void* bytes, uint64_t count);
int32_t kchd_feed_at(kchd* handle, uint64_t offset, uint32_t tag, const void* bytes, uint64_t count);
/* Like kchd_feed_at, but uses the caller's memory without copying when it covers
 * the whole untouched range; it must then stay valid until the handle moves on. */
int32_t kchd_feed_borrow(kchd* handle, uint64_t offset, uint32_t tag, const void* bytes, uint64_t count);
uint32_t kchd_read_pending(const kchd* handle, kchd_request* requests, uint32_t capacity);
int32_t kchd_set_pipeline_depth(kchd* handle, uint32_t depth);

/* Opening and the image description. */
int32_t kchd_open_step(kchd* handle, kchd_request* request);
const struct kchd_info* kchd_info(const kchd* handle);
int32_t kchd_hunk_location(const kchd* handle, uint32_t hunk, kchd_request* result);
uint64_t kchd_hunk_for_offset(const kchd* handle, uint64_t offset);

uint32_t kchd_metadata_count(const kchd* handle);
const kchd_metadata_entry* kchd_metadata(const kchd* handle, uint32_t index);
const kchd_metadata_entry* kchd_metadata_find(const kchd* handle, uint32_t tag, uint32_t n);
uint32_t kchd_track_count(const kchd* handle);
const struct kchd_track* kchd_track(const kchd* handle, uint32_t index);
uint32_t kchd_total_frames(const kchd* handle);
const struct kchd_track* kchd_track_for_lba(const kchd* handle, uint32_t frame);

#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

/* Reading decoded data. */
int32_t kchd_read_begin(kchd* handle, uint64_t offset, void* destination, uint64_t length);
int32_t kchd_read_hunk_begin(kchd* handle, uint32_t hunk, void* destination);
int32_t kchd_read_sectors_begin(kchd* handle, uint32_t first_frame, uint32_t frame_count,
                                void* destination, uint64_t destination_length);
int32_t kchd_read_extent(const kchd* handle, uint32_t first_frame, uint32_t frame_count, uint64_t* result);
int32_t kchd_read_step(kchd* handle, kchd_request* request);
uint64_t kchd_read_progress(const kchd* handle);
/* 1 when hunk `hunk` decodes to the first hunk_bytes bytes of its stored range
 * unchanged (uncompressed, with no checksum to compare or the check turned
 * off by kchd_set_hunk_check; a copy reference followed one level): *result
 * then names the whole stored range (tag 0), so a caller may take those file
 * bytes as they are. 0 when the hunk needs decoding or
 * its reference is invalid (a read then reports the fault); -2 for a null
 * pointer, a handle that is not open or an index beyond the map. */
int32_t kchd_hunk_stored_range(const kchd* handle, uint32_t hunk, kchd_request* result);
/* Whether reads compare each decoded hunk with the CRC its map entry stores:
 * the CRC-16 (CCITT, initial 0xFFFF) of a version 5 compressed map's
 * compressed and uncompressed entries (a copy of another hunk is checked
 * through that hunk's entry), the CRC-32 of a version 3 or 4 entry when it is
 * not 0. A mismatch fails the read with KCHD_ERR_CHECKSUM and leaves nothing
 * cached. On by default; enabled 0 turns it off, for images whose writer
 * stored wrong CRCs: damaged hunks then read as whatever they decode to.
 * Hunks taken from a parent follow the parent handle's own setting. 0, or -2
 * for a null handle. */
int32_t kchd_set_hunk_check(kchd* handle, int32_t enabled);
int32_t kchd_set_parent(kchd* handle, kchd* parent);
int32_t kchd_parent_sha1_matches(const kchd* handle, const uint8_t sha1[20]);

/* Codecs: a registered decoder takes precedence over the built-in one for its tag. */
typedef int32_t (*kchd_codec_fn)(void* context, const uint8_t* stored, uint32_t stored_length,
                                 uint8_t* destination, uint32_t destination_length);
int32_t kchd_register_codec(kchd* handle, uint32_t tag, kchd_codec_fn decoder, void* context);

/* A/V frames ("avhu" hunks, and compression type 3 of versions 1 to 4). A
 * decoded frame is a 12-byte header ("chav", then M, N, S as 1, 1, 2 bytes, W
 * and H as 2 bytes each, big-endian), M bytes of metadata, N channels of S
 * big-endian 16-bit samples each, H rows of W YUY2 pixels (Y0 Cb Y1 Cr per
 * pair), then zeros up to the destination length. */
typedef struct kchd_av_frame {
  const uint8_t* meta;       /* null when there is no metadata */
  const uint8_t* video;      /* first row */
  const uint8_t* audio[16];  /* first sample of each channel; null past the last */
  uint32_t meta_bytes;
  uint32_t width;
  uint32_t height;
  uint32_t video_stride;     /* bytes per row, 2 x width */
  uint32_t channels;
  uint32_t samples;          /* per channel */
} kchd_av_frame;
/* Decodes one compressed A/V hunk into destination with the handle's reusable
 * decoders: 0, -1 malformed (the destination may be partly written), -2 null
 * argument, -3 out of memory. */
int32_t kchd_decode_avhuff(kchd* handle, const uint8_t* compressed, uint32_t compressed_length,
                           uint8_t* destination, uint32_t destination_length);
/* Locates the parts of a decoded frame: 0, -1 not a frame or too short for
 * what its header says, -2 null argument or fewer than 12 bytes. */
int32_t kchd_av_parse(const uint8_t* decoded, uint64_t length, kchd_av_frame* frame);
/* kchd_decode_avhuff on a temporary handle, for tools and tests. */
int32_t kchd_decode_av_for_test(const uint8_t* compressed, uint32_t compressed_length, uint8_t* destination,
                                uint32_t destination_length);

/* Writer of uncompressed version 5 images. The write function returns non-zero
 * when the bytes were stored. */
typedef int32_t (*kchd_write_fn)(void* user, uint64_t offset, const void* bytes, uint64_t length);
typedef struct kchd_writer kchd_writer;
kchd_writer* kchd_write_new(uint64_t logical_bytes, uint32_t hunk_bytes, uint32_t unit_bytes,
                            kchd_write_fn write, void* user);
uint64_t kchd_write_prefix_size(const kchd_writer* writer);
int32_t kchd_write_hunk(kchd_writer* writer, const void* bytes, uint32_t length);
int32_t kchd_write_finish(kchd_writer* writer);
void kchd_write_free(kchd_writer* writer);

/* Compressing writer of version 5 images: every hunk compressed with each of
 * up to four codecs ("zlib", "zstd", "huff", "cdzl", "cdzs") and stored with
 * the smallest, or uncompressed when none gains; hunks equal to an earlier
 * hunk become references to it; metadata entries; the Huffman-coded map with
 * its CRC-16; the raw SHA-1 of the data and the overall SHA-1 of data and
 * checksummed metadata. Coding a hunk (kchd_hunk_code) is separate from
 * storing it (kchd_cwrite_hunk), so that hunks can be coded on several
 * threads, one coder each, and stored in order by one writer. The file is
 * written through kchd_write_fn: hunks and metadata in file order, then the
 * map, and the header at offset 0 last. */
typedef struct kchd_hunk_coder kchd_hunk_coder;
typedef struct kchd_coded_hunk {
  const uint8_t* data; /* the payload, owned by the coder until its next call */
  uint32_t length;
  uint32_t type;       /* 0 to 3: compressors entry; 4: stored as it is */
  uint16_t crc16;      /* CRC-16 (CCITT, initial 0xFFFF) of the hunk */
  uint8_t sha1[20];    /* SHA-1 of the hunk, to find equal hunks */
} kchd_coded_hunk;
/* Null for unknown tags, a CD codec with hunks that are not whole 2448-byte
 * frames, hunk or unit bytes of 0 or hunks above 512 KiB, or no memory. */
kchd_hunk_coder* kchd_hunk_coder_new(uint32_t hunk_bytes, uint32_t unit_bytes, const uint32_t compressors[4]);
/* Effort of the encoders: the low levels, the default levels (what
 * kchd_hunk_coder_new gives), or the highest levels with every per-hunk
 * search that pays. Any effort writes the same codecs and payload layouts. */
enum { KCHD_EFFORT_FAST = 0, KCHD_EFFORT_NORMAL = 1, KCHD_EFFORT_BEST = 2 };
kchd_hunk_coder* kchd_hunk_coder_new_ex(uint32_t hunk_bytes, uint32_t unit_bytes, const uint32_t compressors[4],
                                        int32_t effort);
void kchd_hunk_coder_free(kchd_hunk_coder* coder);
/* Codes one hunk of hunk_bytes bytes: 0, -2, -3. */
int32_t kchd_hunk_code(kchd_hunk_coder* coder, const uint8_t* hunk, kchd_coded_hunk* coded);
/* kchd_hunk_code without the SHA-1, which the caller has already set in
 * coded->sha1 (to find equal hunks before compressing them). */
int32_t kchd_hunk_compress(kchd_hunk_coder* coder, const uint8_t* hunk, kchd_coded_hunk* coded);

typedef struct kchd_cwriter kchd_cwriter;
kchd_cwriter* kchd_cwrite_new(uint64_t logical_bytes, uint32_t hunk_bytes, uint32_t unit_bytes,
                              const uint32_t compressors[4], kchd_write_fn write, void* user);
/* Adds a metadata entry (flags bit 0: part of the overall SHA-1); before the
 * first hunk or after the last. 0, -2 (payload of 16 MiB or more), -3. */
int32_t kchd_cwrite_metadata(kchd_cwriter* writer, uint32_t tag, uint8_t flags, const void* data, uint32_t length);
/* Stores the next hunk in order: its bytes (hunk_bytes, the last one padded
 * with zeros) and what kchd_hunk_code made of them. 0, -1 (all hunks given),
 * -2, -3, -7 (the write function failed). */
int32_t kchd_cwrite_hunk(kchd_cwriter* writer, const uint8_t* hunk, const kchd_coded_hunk* coded);
/* Writes metadata, map and header once every hunk is stored: 0, -1, -3, -7. */
int32_t kchd_cwrite_finish(kchd_cwriter* writer);
/* Hunks stored with each type so far: 0 to 3 the codecs, 4 uncompressed,
 * 5 references to earlier hunks. */
void kchd_cwrite_usage(const kchd_cwriter* writer, uint32_t counts[6]);
void kchd_cwrite_free(kchd_cwriter* writer);

#ifdef __cplusplus
}
#endif

#endif
