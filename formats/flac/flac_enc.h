// Internal records of the FLAC encoder: one channel's candidate subframe and
// its Rice plan, the per-channel work area, the LPC model of one window, the
// CPU-specific kernels, and the handle. The stages live in their own files:
// flac_enc_lpc.cpp (windows, autocorrelation, Levinson-Durbin, quantisation),
// flac_enc_residual.cpp (predictors), flac_enc_rice.cpp (partitions and
// parameters), flac_enc_subframe.cpp (the search for one channel and its
// writing), flac_enc_stereo.cpp (channel decorrelation) and flac_enc_frame.cpp
// (frame header, CRCs, the public functions).
#pragma once

#include <cstdint>

#include "flac_enc_bitwriter.h"
#include "flac_enc_levels.h"
#include "kflac_enc.h"

namespace flacenc {

inline constexpr std::uint32_t kMaxBlock = KFLAC_ENC_BLOCK_MAX;
inline constexpr std::uint32_t kMaxChannels = 8;
inline constexpr std::uint32_t kMaxFixedOrder = 4;
inline constexpr std::uint32_t kMaxLpcOrder = 12;  // the streamable subset's limit at up to 48 kHz
inline constexpr std::uint32_t kMaxPartitionOrder = 8;
inline constexpr std::uint32_t kMaxPartitions = 1u << kMaxPartitionOrder;
inline constexpr std::uint32_t kMaxPrecision = 15;  // precision code 15 is invalid (RFC 9639, 9.2.6)
inline constexpr std::uint32_t kMaxShift = 15;      // a negative shift is not allowed
inline constexpr std::uint32_t kMaxRiceParameter = 30;  // 31 is the escape code of 5-bit parameters
inline constexpr std::uint8_t kEscape = 0xFF;            // RicePlan::param of an escaped partition

// The windowed signal has this many zeros before its first sample and is
// padded with zeros to a multiple of 4 after its last, so that the lagged
// products of the autocorrelation need no edge cases.
inline constexpr std::uint32_t kWindowPad = 16;

enum class SubframeType : std::uint8_t { constant, verbatim, fixed, lpc };

// The coding of one residual (RFC 9639, section 9.2.7): partition order,
// parameter width, and per partition its Rice parameter or kEscape with the
// bit width of its verbatim residuals.
struct RicePlan {
  std::uint32_t partition_order;
  std::uint32_t method;  // 0: 4-bit parameters (escape 15), 1: 5-bit (escape 31)
  std::uint8_t param[kMaxPartitions];
  std::uint8_t escape_bits[kMaxPartitions];
  std::uint64_t bits;  // the whole residual section, its method and order fields included
};

// One channel's subframe as it will be written.
struct Choice {
  SubframeType type;
  std::uint32_t order;
  std::uint32_t precision;  // LPC coefficient precision in bits
  std::uint32_t shift;      // LPC quantisation shift
  std::int32_t coefs[kMaxLpcOrder];
  RicePlan rice;
  std::uint64_t bits;  // the whole subframe, header included
};

// Levinson-Durbin's predictors of every order for one window: coefs[p - 1]
// predicts x[i] as the sum of coefs[p - 1][j] * x[i - 1 - j].
struct LpcModel {
  std::uint32_t max_order;  // orders 1..max_order are usable; 0: none
  double coefs[kMaxLpcOrder][kMaxLpcOrder];
  double error[kMaxLpcOrder + 1];  // prediction error energy per order
  double energy;                   // the window's energy, sum of w[i]^2
};

// One channel being searched: its samples (wasted bits shifted out in place),
// the best subframe so far with its residual, and the estimates made on the way.
struct Slot {
  std::int32_t* x;
  double* xd;              // x as doubles, for the wide LPC residual, when have_xd
  std::uint32_t* u_best;   // zigzag residual of `best` (fixed and LPC)
  std::uint32_t* u_trial;  // residual of the candidate being tried
  std::uint32_t width;     // bits per sample before the wasted bits
  std::uint32_t wasted;
  std::uint32_t magnitude;  // every |x[i]| is at most 2^magnitude
  bool constant;
  bool have_xd;
  Choice best;
  std::uint32_t fixed_order;  // best fixed order by estimate
  std::uint64_t fixed_estimate;
  double lpc_coefs[kMaxLpcOrder];  // the best LPC predictor so far at the default precision
  std::uint32_t lpc_order;         // its order, 0 for none
  std::uint64_t lpc_bits;          // and its size
  bool have_model0;  // model0 holds the first window's model
  LpcModel model0;
  std::uint64_t estimate;  // estimated bits, for the stereo choice
};

// Routines with a faster build for some processors, chosen once per encoder
// (flac_enc_kernels.cpp, x86/flac_enc_avx2.cpp). Every build gives the same
// results, bit for bit.
struct Kernels {
  // Windows x[0..n) with w into windowed (kWindowPad zeros, then the block and
  // zeros up to a multiple of 4), and stores r[k] = sum over i of xw[i] *
  // xw[i - k] for k < lags (at most 13). Products are summed in four lanes by
  // i mod 4, each in the order of i, and the lanes added as (0 + 1) + (2 + 3).
  void (*autocorrelation)(const std::int32_t* x, const float* w, std::uint32_t n, std::uint32_t lags,
                          double* windowed, double* r);
  // Sums of |residual| of the fixed predictors of orders 0..4 over samples
  // 4..n-1 (samples of up to 17 bits).
  void (*fixed_sums)(const std::int32_t* x, std::uint32_t n, std::uint64_t sums[5]);
  // Zigzag residual of an LPC predictor for samples order..n-1 into u[0..),
  // where the prediction's sum fits in 31 bits (see lpc_fits_32).
  void (*lpc_residual32)(const std::int32_t* x, std::uint32_t n, const std::int32_t* coefs, std::uint32_t order,
                         std::uint32_t shift, std::uint32_t* u);
  // The same for any prediction of samples of up to 17 bits with coefficients
  // of up to 15 bits and orders up to 12, whose sums stay below 2^35 and so
  // are exact in doubles as well as in 64-bit integers; xd holds x as doubles.
  // False, with u undefined, when a residual is 2^30 or more in magnitude.
  bool (*lpc_residual_wide)(const double* xd, const std::int32_t* x, std::uint32_t n, const std::int32_t* coefs,
                            std::uint32_t order, std::uint32_t shift, std::uint32_t* u);
  // The sum and the OR of u[0..count).
  void (*sum_or)(const std::uint32_t* u, std::uint32_t count, std::uint64_t* sum, std::uint32_t* any);
  // Sums of u >> k, u >> (k + 1) and u >> (k + 2) over u[0..count).
  void (*shifted_sums)(const std::uint32_t* u, std::uint32_t count, std::uint32_t k, std::uint64_t out[3]);
};

const Kernels& portable_kernels();
// The AVX2 build, or the portable one where the processor or the build has none.
const Kernels& best_kernels();

// Window tables of one block size.
struct WindowSet {
  std::uint32_t block_size;  // 0: empty
  std::uint32_t count;
  float* w[kWindowShapes.size()];
  double energy[kWindowShapes.size()];
};

}  // namespace flacenc

struct kflac_enc {
  std::uint32_t channels;
  std::uint32_t bits_per_sample;
  std::uint32_t sample_rate;
  const flacenc::Level* level;
  const flacenc::Kernels* kernels;
  void* memory;  // the one allocation all buffers below are carved from
  std::uint32_t slot_count;
  flacenc::Slot slots[flacenc::kMaxChannels];
  double* windowed;  // kWindowPad zeros, then the windowed block and its padding
  flacenc::WindowSet windows[2];  // the two block sizes used last
  std::uint32_t windows_next;     // the entry used less recently
  const flacenc::WindowSet* current_windows;  // those of the block being encoded
};

namespace flacenc {

// Zigzag mapping of a residual: 0, -1, 1, -2, ... become 0, 1, 2, 3, ...
[[gnu::always_inline]] inline std::uint32_t zigzag(std::int32_t r) {
  return (static_cast<std::uint32_t>(r) << 1) ^ static_cast<std::uint32_t>(r >> 31);
}
[[gnu::always_inline]] inline std::int32_t unzigzag(std::uint32_t u) {
  return static_cast<std::int32_t>(u >> 1) ^ -static_cast<std::int32_t>(u & 1);
}

// --- flac_enc_lpc.cpp
// Fills `set` with the level's windows for blocks of n samples.
void make_windows(WindowSet& set, std::uint32_t n, std::uint32_t count);
// The LPC model of x[0..n) under window w; max_order 0 when the windowed
// signal is silent.
void lpc_analyse(const Kernels& k, const std::int32_t* x, std::uint32_t n, const float* w, double energy,
                 double* windowed, std::uint32_t max_order, LpcModel& model);
// Estimated size in bits of an LPC subframe of the given order.
double lpc_estimate_bits(const LpcModel& m, std::uint32_t order, std::uint32_t n, std::uint32_t width,
                         std::uint32_t precision);
// Quantises the predictor of the given order to `precision` bits with error
// feedback; stores the coefficients, the precision actually needed and the
// shift. False when the predictor cannot be expressed (zero, or too large for
// a non-negative shift).
bool quantise(const double* coefs, std::uint32_t order, std::uint32_t precision, std::int32_t* q,
              std::uint32_t& used_precision, std::uint32_t& shift);
// The coefficient precision a level starts from for blocks of n samples.
std::uint32_t default_precision(std::uint32_t n, std::uint32_t width);

// --- flac_enc_residual.cpp
void fixed_residual(const std::int32_t* x, std::uint32_t n, std::uint32_t order, std::uint32_t* u);
// True when the LPC prediction of samples of magnitude up to 2^magnitude with
// these coefficients stays within 2^30, so that lpc_residual32 applies.
bool lpc_fits_32(const std::int32_t* coefs, std::uint32_t order, std::uint32_t magnitude);
// The portable wide residual, which the AVX2 build's tail also uses.
bool lpc_residual_wide_portable(const double* xd, const std::int32_t* x, std::uint32_t n, const std::int32_t* coefs,
                                std::uint32_t order, std::uint32_t shift, std::uint32_t* u);

// --- flac_enc_rice.cpp
// Estimated bits of `count` Rice codes whose zigzag values sum to `sum`.
std::uint64_t rice_estimate(std::uint64_t sum, std::uint64_t count);
// Chooses the partition order (up to max_order, as the block size and the
// predictor order allow) and each partition's parameter or escape for the
// residual u of a block of n samples; fills `plan` with the exact size. When
// not `exact`, only plan.bits is set, to an estimate made from the partition
// sums alone.
void plan_rice(const Kernels& k, const std::uint32_t* u, std::uint32_t n, std::uint32_t order, std::uint32_t max_order,
               bool exact, RicePlan& plan);
void write_residual(BitWriter& bw, const std::uint32_t* u, std::uint32_t n, std::uint32_t order, const RicePlan& plan);

// --- flac_enc_subframe.cpp
// Shifts out wasted bits, detects a constant channel and starts the slot's
// best choice as verbatim (or constant).
void prepare_slot(Slot& s, std::uint32_t n);
// The cheap estimates: fixed predictors, and (with_lpc) the first window's LPC.
void estimate_slot(kflac_enc& e, Slot& s, std::uint32_t n, bool with_lpc);
// The full search of the level; the slot's `best` is then final.
void search_slot(kflac_enc& e, Slot& s, std::uint32_t n);
// Its parts: the fixed predictor (with first = 0) and the windows first to
// last - 1 at the default precision, then the best of their predictors at the
// precisions around it.
void search_windows(kflac_enc& e, Slot& s, std::uint32_t n, std::uint32_t first, std::uint32_t last);
void refine_precision(kflac_enc& e, Slot& s, std::uint32_t n);
void write_subframe(BitWriter& bw, const Slot& s, std::uint32_t n);

// --- flac_enc_stereo.cpp
// Searches the channels of a stereo block held in slots 0 (left) and 1
// (right), filling slots 2 (side) and 3 (mid) as needed; returns the channel
// assignment (1 independent, 8 left/side, 9 side/right, 10 mid/side) and the
// two slots to write, in order.
std::uint32_t search_stereo(kflac_enc& e, std::uint32_t n, Slot* coded[2]);

}  // namespace flacenc
