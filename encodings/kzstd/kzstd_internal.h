// Internal records and entry points of the Zstandard decoder, shared by its
// source files (the frame layer, the baseline and BMI2 builds of the hot
// routines) and by white-box tests.
#pragma once

#include <cstdint>

#include "encoding_kzstd.h"

// One state of an FSE decoding table: the next state is baseline plus the
// next `bits` bits of the stream.
struct kzstd_fse_entry {
  uint16_t baseline;
  uint8_t symbol;
  uint8_t bits;
};
static_assert(sizeof(kzstd_fse_entry) == 4);

// A state of a sequence-code table as the sequence loop reads it: the FSE
// transition together with what the state's code stands for, so that one
// load gives everything. The field is value_base plus the next extra_bits
// bits; the next state is next_base plus the next state_bits bits.
struct kzstd_seq_entry {
  uint16_t next_base;
  uint8_t state_bits;
  uint8_t extra_bits;
  uint32_t value_base;
};
static_assert(sizeof(kzstd_seq_entry) == 8);

// A table in force: 2^log entries.
struct kzstd_fse_table {
  const kzstd_fse_entry* entries;
  uint32_t log;
};


// Literal decoding table, indexed by the next 11 bits of the stream whatever
// the longest code length max_bits; each entry holds the symbol in its high
// byte and the code length in its low byte, so a code of length n fills
// 2^(11 - n) consecutive entries.
inline constexpr uint32_t kzstd_huf_index_bits = 11;
struct kzstd_huf_table {
  uint16_t entries[2048];
  uint32_t max_bits;
};

inline constexpr uint32_t kzstd_ll_at = 0, kzstd_ml_at = 512, kzstd_of_at = 1024;

inline constexpr uint32_t kzstd_block_max = 131072;   // largest block and literal section
inline constexpr uint32_t kzstd_literal_slack = 128;  // room for over-wide stores and copies

// Everything that outlives one block of a frame. Only the two valid flags and
// the repeat offsets need setting before a frame; the frame decoder does that.
// The literal buffer is sized by its owner: a frame whose destination (or
// declared content) is small never regenerates more literals than that, since
// every literal ends up in the output, so kzstd_decode allocates only as much
// as the frame can use.
struct kzstd_workspace {
  kzstd_huf_table huf;
  int16_t weight_counts[256];
  kzstd_fse_entry weight_storage[64];
  kzstd_fse_table weight_table;
  uint32_t huf_valid;
  // The sequence-code tables in force, in the sequence loop's layout, one
  // after another so that the loop reaches all three from one address
  // (literal lengths at kzstd_ll_at, match lengths at kzstd_ml_at, offsets
  // at kzstd_of_at), and their accuracy logs.
  kzstd_seq_entry seq_tables[512 + 512 + 256];
  uint32_t ll_log;
  uint32_t ml_log;
  uint32_t of_log;
  int32_t tables_valid;
  uint32_t rep[3];
  uint8_t* literals;      // literal_room + kzstd_literal_slack bytes
  uint64_t literal_room;  // most literals one section may regenerate, at most kzstd_block_max
};

// Parsed frame header (RFC 8878 section 3.1.1.1).
struct kzstd_frame_header {
  uint64_t content_size;
  uint32_t window_size;
  uint32_t dictionary_id;
  uint32_t content_size_known;
  uint32_t checksum_flag;
  uint32_t single_segment;
  uint32_t header_size;
};

// Frame layer (kzstd_frame.cpp).
int kzstd_read_frame_header(const uint8_t* src, uint64_t size, kzstd_frame_header* header);
int kzstd_decode_frame(const uint8_t* src, uint64_t src_size, uint8_t* dst, uint64_t capacity,
                       uint64_t* decoded_size, uint64_t* consumed_size, kzstd_workspace* ws);

// Literals section of a compressed block (kzstd_literals.cpp): on success the
// literals start at *lits, *lit_count of them, and the sequences stage may read
// up to *lit_capacity bytes from *lits; *section_size is the section's length.
int kzstd_decode_literals(kzstd_workspace* ws, const uint8_t* block, uint64_t block_size,
                          const uint8_t** lits, uint64_t* lit_count, uint64_t* lit_capacity,
                          uint64_t* section_size);

// BMI2 detection (kzstd_cpu.cpp). The flag is -1 until known, then 0 or 1.
int32_t kzstd_cpu_bmi2_init();
bool kzstd_bmi2_active();
// Test hook: forces the baseline (0) or BMI2 (1) builds, or -1 to detect again.
// Forcing 1 on a processor without BMI2 is the caller's fault.
void kzstd_set_bmi2_for_testing(int32_t flag);

// The two builds of the hot routines (kzstd_baseline.cpp, x86/kzstd_bmi2.cpp).
int kzstd_huf_read_sse(kzstd_workspace* ws, const uint8_t* data, uint64_t size, uint64_t* consumed);
int kzstd_huf_read_bmi2(kzstd_workspace* ws, const uint8_t* data, uint64_t size, uint64_t* consumed);
int kzstd_huf_decode_sse(kzstd_workspace* ws, const uint8_t* data, uint64_t size, uint8_t* dst,
                         uint64_t regenerated, bool four_streams);
int kzstd_huf_decode_bmi2(kzstd_workspace* ws, const uint8_t* data, uint64_t size, uint8_t* dst,
                          uint64_t regenerated, bool four_streams);
int kzstd_seq_table_sse(kzstd_fse_table* table, kzstd_fse_entry* storage, uint32_t mode,
                        uint32_t default_log, uint32_t max_symbol, uint32_t max_log,
                        const uint8_t* data, uint64_t size, uint64_t* consumed, int32_t tables_valid,
                        const kzstd_fse_entry* predefined);
int kzstd_seq_table_bmi2(kzstd_fse_table* table, kzstd_fse_entry* storage, uint32_t mode,
                         uint32_t default_log, uint32_t max_symbol, uint32_t max_log,
                         const uint8_t* data, uint64_t size, uint64_t* consumed,
                         int32_t tables_valid, const kzstd_fse_entry* predefined);
int kzstd_seq_table(kzstd_fse_table* table, kzstd_fse_entry* storage, uint32_t mode,
                    uint32_t default_log, uint32_t max_symbol, uint32_t max_log,
                    const uint8_t* data, uint64_t size, uint64_t* consumed, int32_t tables_valid,
                    const kzstd_fse_entry* predefined);
struct kzstd_seq_run;
int kzstd_seq_fast_sse(kzstd_seq_run* run);
int kzstd_seq_fast_bmi2(kzstd_seq_run* run);
int kzstd_decode_sequences_sse(kzstd_workspace* ws, const uint8_t* src, uint64_t size,
                               const uint8_t* lits, uint64_t lit_count, uint64_t lit_capacity,
                               uint8_t* dst, uint64_t capacity, uint64_t* pos, uint32_t* rep);
int kzstd_decode_sequences_bmi2(kzstd_workspace* ws, const uint8_t* src, uint64_t size,
                                const uint8_t* lits, uint64_t lit_count, uint64_t lit_capacity,
                                uint8_t* dst, uint64_t capacity, uint64_t* pos, uint32_t* rep);
