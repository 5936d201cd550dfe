// Rice coding of a FLAC residual (RFC 9639, section 9.2.7): the choice of the
// partition order, of each partition's parameter or escape, and the writing.
//
// The residual is split into 2^order partitions of block_size >> order
// samples, the first of which is shorter by the predictor order (the warm-up
// samples stand in its place). A Rice code of parameter k stores a zigzag value
// u as u >> k in unary (that many zeros and a one) followed by the low k bits.
// An escaped partition instead stores every residual as a signed number of a
// width given in 5 bits; width 0 codes a partition of zeros in no bits at all.
//
// The partition order is chosen on estimates made from the sums of the zigzag
// values of the finest partitions, merged pairwise towards order 0; the chosen
// order's parameters are then settled on exact sizes, so that the plan's size
// is the size that write_residual produces.
#include <algorithm>
#include <bit>

#include "flac_enc.h"

namespace flacenc {

namespace {

constexpr std::uint64_t kNever = ~std::uint64_t{0} >> 2;

// The estimated best parameter for `count` values summing to `sum`: the
// largest k with count * 2^k <= sum, or one less, whichever the estimate
// count * (k + 1) + (sum >> k) prefers.
[[gnu::always_inline]] inline std::uint32_t estimate_param(std::uint64_t sum, std::uint64_t count, std::uint64_t& bits) {
  // count << k has the bit width of sum, so it is at most sum or k is one less.
  std::uint32_t k = 0;
  if (sum >= count) {
    k = static_cast<std::uint32_t>(std::bit_width(sum) - std::bit_width(count));
    if ((count << k) > sum) --k;
  }
  k = std::min(k, kMaxRiceParameter);
  bits = count * (k + 1) + (sum >> k);
  if (k > 0) {
    const std::uint64_t below = count * k + (sum >> (k - 1));
    if (below <= bits) {
      bits = below;
      --k;
    }
  }
  return k;
}

// An escaped partition: 5 bits of width, then `count` values of that width.
// Widths above 31 cannot be written.
[[gnu::always_inline]] inline std::uint64_t escape_bits(std::uint32_t any_bits, std::uint64_t count, std::uint32_t& width) {
  width = static_cast<std::uint32_t>(std::bit_width(any_bits));
  return width > 31 ? kNever : 5 + count * width;
}

// The plan of partition order po with each partition's best parameter among
// the estimate's and its two neighbours, on exact sizes, or its escape.
void exact_plan(const Kernels& k, const std::uint32_t* u, std::uint32_t n, std::uint32_t order, std::uint32_t po,
                const std::uint64_t* sum, const std::uint32_t* any, RicePlan& plan) {
  const std::uint32_t parts = 1u << po, size = n >> po;
  const std::uint64_t* s = sum + parts - 1;
  const std::uint32_t* o = any + parts - 1;
  std::uint64_t total = 0;
  bool wide = false;
  const std::uint32_t* p = u;
  for (std::uint32_t t = 0; t < parts; ++t) {
    const std::uint32_t count = size - (t == 0 ? order : 0);
    std::uint32_t param = 0;
    std::uint64_t bits = 0;
    if (count > 0) {
      std::uint64_t estimate = 0;
      const std::uint32_t guess = estimate_param(s[t], count, estimate);
      const std::uint32_t from = guess > 0 ? std::min(guess - 1, kMaxRiceParameter - 2) : 0;
      std::uint64_t sizes[3];
      k.shifted_sums(p, count, from, sizes);
      for (std::uint32_t j = 0; j < 3; ++j) sizes[j] += std::uint64_t{count} * (from + j + 1);
      const std::uint32_t pick = static_cast<std::uint32_t>(std::min_element(sizes, sizes + 3) - sizes);
      param = from + pick;
      bits = sizes[pick];
    }
    std::uint32_t width = 0;
    const std::uint64_t escaped = escape_bits(o[t], count, width);
    if (escaped < bits) {
      plan.param[t] = kEscape;
      plan.escape_bits[t] = static_cast<std::uint8_t>(width);
      bits = escaped;
    } else {
      plan.param[t] = static_cast<std::uint8_t>(param);
      wide |= param >= 15;  // 15 is the escape code of 4-bit parameters
    }
    total += bits;
    p += count;
  }
  plan.partition_order = po;
  plan.method = wide ? 1 : 0;
  plan.bits = 2 + 4 + std::uint64_t{parts} * (wide ? 5 : 4) + total;
}

}  // namespace

std::uint64_t rice_estimate(std::uint64_t sum, std::uint64_t count) {
  if (count == 0) return 0;
  std::uint64_t bits = 0;
  estimate_param(sum, count, bits);
  return bits;
}

void plan_rice(const Kernels& k, const std::uint32_t* u, std::uint32_t n, std::uint32_t order, std::uint32_t max_order,
               bool exact, RicePlan& plan) {
  // The orders whose partitions divide the block and hold the warm-up samples.
  std::uint32_t top = std::min(max_order, kMaxPartitionOrder);
  while (top > 0 && ((n & ((1u << top) - 1)) != 0 || (n >> top) < order)) --top;

  // Sums and ORs of the partitions of every order, order p at index 2^p - 1.
  std::uint64_t sum[2 * kMaxPartitions];
  std::uint32_t any[2 * kMaxPartitions];
  {
    const std::uint32_t parts = 1u << top, size = n >> top;
    std::uint64_t* s = sum + parts - 1;
    std::uint32_t* o = any + parts - 1;
    const std::uint32_t* p = u;
    for (std::uint32_t t = 0; t < parts; ++t) {
      const std::uint32_t count = size - (t == 0 ? order : 0);
      k.sum_or(p, count, &s[t], &o[t]);
      p += count;
    }
  }
  std::uint32_t best_order = top, second_order = top;
  std::uint64_t best_bits = kNever, second_bits = kNever;
  for (std::uint32_t po = top + 1; po-- > 0;) {
    const std::uint32_t parts = 1u << po, size = n >> po;
    std::uint64_t* s = sum + parts - 1;
    std::uint32_t* o = any + parts - 1;
    if (po < top) {
      // Merge the finer order's pairs.
      const std::uint64_t* fs = sum + 2 * parts - 1;
      const std::uint32_t* fo = any + 2 * parts - 1;
      for (std::uint32_t t = 0; t < parts; ++t) {
        s[t] = fs[2 * t] + fs[2 * t + 1];
        o[t] = fo[2 * t] | fo[2 * t + 1];
      }
    }
    std::uint64_t bits = std::uint64_t{4} * parts;
    for (std::uint32_t t = 0; t < parts; ++t) {
      const std::uint64_t count = size - (t == 0 ? order : 0);
      std::uint32_t width = 0;
      bits += std::min(rice_estimate(s[t], count), escape_bits(o[t], count, width));
    }
    if (bits <= best_bits) {  // ties go to the smaller order: fewer parameters to read
      second_bits = best_bits;
      second_order = best_order;
      best_bits = bits;
      best_order = po;
    } else if (bits <= second_bits) {
      second_bits = bits;
      second_order = po;
    }
  }

  if (!exact) {
    plan.partition_order = best_order;
    plan.bits = 2 + 4 + best_bits;
    return;
  }
  // Exact sizes for the two orders of smallest estimate.
  exact_plan(k, u, n, order, best_order, sum, any, plan);
  if (second_order != best_order) {
    RicePlan other;
    exact_plan(k, u, n, order, second_order, sum, any, other);
    if (other.bits < plan.bits) plan = other;
  }
}

void write_residual(BitWriter& bw, const std::uint32_t* u, std::uint32_t n, std::uint32_t order,
                    const RicePlan& plan) {
  bw.put(plan.method, 2);
  bw.put(plan.partition_order, 4);
  const std::uint32_t param_bits = plan.method ? 5 : 4, escape = (1u << param_bits) - 1;
  const std::uint32_t parts = 1u << plan.partition_order, size = n >> plan.partition_order;
  for (std::uint32_t t = 0; t < parts; ++t) {
    const std::uint32_t count = size - (t == 0 ? order : 0);
    const std::uint32_t k = plan.param[t];
    if (k == kEscape) {
      const std::uint32_t width = plan.escape_bits[t];
      bw.put(escape, param_bits);
      bw.put(width, 5);
      if (width > 0) {
        for (std::uint32_t i = 0; i < count; ++i) bw.put_signed(unzigzag(u[i]), width);
      }
    } else {
      bw.put(k, param_bits);
      const std::uint32_t mark = 1u << k, low = mark - 1;
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t q = u[i] >> k;
        if (q + k < 32) {
          bw.put(mark | (u[i] & low), q + k + 1);
        } else {
          bw.put_zeros(q);
          bw.put(mark | (u[i] & low), k + 1);
        }
      }
    }
    u += count;
  }
}

}  // namespace flacenc
