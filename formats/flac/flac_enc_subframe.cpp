// The search for one channel's subframe (RFC 9639, section 9.2) and its
// writing. Every channel starts as verbatim, or constant when all its samples
// are equal; wasted bits (low bits that are zero in every sample) are shifted
// out first. The fixed predictor of smallest estimated size is then encoded,
// and LPC predictors from the level's windows: each window's orders of
// smallest estimated size, screened on the partition sums of their residuals
// when there are more than the level encodes, and the best predictor once more
// at the coefficient precisions around the default. The smallest exact size
// wins.
#include <algorithm>
#include <bit>
#include <utility>

#include "flac_enc.h"

namespace flacenc {

namespace {

// Subframe header: a zero bit, 6 bits of type, the wasted-bits flag and, with
// k > 0 wasted bits, k - 1 zeros and a one.
std::uint64_t header_bits(const Slot& s) { return 8 + s.wasted; }

// Keeps the candidate when it beats the slot's best; its residual is in u_trial.
void offer(Slot& s, const Choice& c) {
  if (c.bits < s.best.bits) {
    s.best = c;
    std::swap(s.u_best, s.u_trial);
  }
}

void try_fixed(kflac_enc& e, Slot& s, std::uint32_t n) {
  const std::uint32_t order = s.fixed_order, width = s.width - s.wasted;
  Choice c{};
  c.type = SubframeType::fixed;
  c.order = order;
  fixed_residual(s.x, n, order, s.u_trial);
  plan_rice(*e.kernels, s.u_trial, n, order, e.level->max_partition_order, true, c.rice);
  c.bits = header_bits(s) + std::uint64_t{order} * width + c.rice.bits;
  offer(s, c);
}

// Returns the candidate's size, or ~0 when it cannot be coded. When not
// `exact`, the size is estimated from the residual's partition sums and the
// candidate is not offered.
std::uint64_t try_lpc(kflac_enc& e, Slot& s, std::uint32_t n, const double* coefs, std::uint32_t order,
                      std::uint32_t precision, bool exact = true) {
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  const std::uint32_t width = s.width - s.wasted;
  Choice c{};
  c.type = SubframeType::lpc;
  c.order = order;
  if (!quantise(coefs, order, precision, c.coefs, c.precision, c.shift)) return kNone;
  if (lpc_fits_32(c.coefs, order, s.magnitude)) {
    e.kernels->lpc_residual32(s.x, n, c.coefs, order, c.shift, s.u_trial);
  } else {
    if (!s.have_xd) {
      for (std::uint32_t i = 0; i < n; ++i) s.xd[i] = s.x[i];
      s.have_xd = true;
    }
    if (!e.kernels->lpc_residual_wide(s.xd, s.x, n, c.coefs, order, c.shift, s.u_trial)) return kNone;
  }
  plan_rice(*e.kernels, s.u_trial, n, order, e.level->max_partition_order, exact, c.rice);
  c.bits = header_bits(s) + std::uint64_t{order} * width + 4 + 5 + std::uint64_t{order} * c.precision + c.rice.bits;
  if (exact) offer(s, c);
  return c.bits;
}

std::uint32_t max_lpc_order(const kflac_enc& e, std::uint32_t n) {
  return n > kMaxFixedOrder ? std::min<std::uint32_t>(e.level->max_lpc_order, n - 1) : 0;
}

const LpcModel& model_for(kflac_enc& e, Slot& s, std::uint32_t n, std::uint32_t window, LpcModel& scratch) {
  LpcModel& m = window == 0 ? s.model0 : scratch;
  if (window == 0 && s.have_model0) return m;
  lpc_analyse(*e.kernels, s.x, n, e.current_windows->w[window], e.current_windows->energy[window], e.windowed,
              max_lpc_order(e, n), m);
  if (window == 0) s.have_model0 = true;
  return m;
}

// The `count` orders of smallest estimated size, best first.
std::uint32_t rank_orders(const LpcModel& m, std::uint32_t n, std::uint32_t width, std::uint32_t precision,
                          std::uint32_t count, std::uint32_t* orders, double* best_estimate) {
  double est[kMaxLpcOrder + 1];
  for (std::uint32_t p = 1; p <= m.max_order; ++p) est[p] = lpc_estimate_bits(m, p, n, width, precision);
  const std::uint32_t picked = std::min(count, m.max_order);
  for (std::uint32_t i = 0; i < picked; ++i) {
    std::uint32_t best = 0;
    for (std::uint32_t p = 1; p <= m.max_order; ++p) {
      if (est[p] >= 0 && (best == 0 || est[p] < est[best])) best = p;
    }
    orders[i] = best;
    if (i == 0 && best_estimate) *best_estimate = est[best];
    est[best] = -1;  // taken
  }
  return picked;
}

}  // namespace

void prepare_slot(Slot& s, std::uint32_t n) {
  const std::int32_t first = s.x[0];
  std::uint32_t bits = 0, differ = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    bits |= static_cast<std::uint32_t>(s.x[i]);
    differ |= static_cast<std::uint32_t>(s.x[i] ^ first);
  }
  s.wasted = 0;
  s.lpc_order = 0;
  s.lpc_bits = ~std::uint64_t{0};
  s.have_model0 = false;
  s.have_xd = false;
  s.fixed_order = 0;
  s.fixed_estimate = ~std::uint64_t{0};
  s.constant = differ == 0;
  Choice& c = s.best;
  c.order = 0;
  if (s.constant) {
    c.type = SubframeType::constant;
    c.bits = 8 + s.width;
    s.estimate = c.bits;
    return;
  }
  // Not constant, so some sample is not zero and has a one below bit `width`.
  const std::uint32_t wasted = static_cast<std::uint32_t>(std::countr_zero(bits));
  if (wasted > 0) {
    for (std::uint32_t i = 0; i < n; ++i) s.x[i] >>= wasted;
    s.wasted = wasted;
  }
  // Magnitude bits: x ^ (x >> 31) is |x| for x >= 0 and |x| - 1 below.
  std::uint32_t mag = 0;
  for (std::uint32_t i = 0; i < n; ++i) mag |= static_cast<std::uint32_t>(s.x[i] ^ (s.x[i] >> 31));
  s.magnitude = static_cast<std::uint32_t>(std::bit_width(mag));
  c.type = SubframeType::verbatim;
  c.bits = header_bits(s) + std::uint64_t{n} * (s.width - wasted);
  s.estimate = c.bits;
}

void estimate_slot(kflac_enc& e, Slot& s, std::uint32_t n, bool with_lpc) {
  if (s.constant || n <= kMaxFixedOrder) return;
  const std::uint32_t width = s.width - s.wasted;
  std::uint64_t sums[kMaxFixedOrder + 1];
  e.kernels->fixed_sums(s.x, n, sums);
  for (std::uint32_t p = 0; p <= e.level->max_fixed_order; ++p) {
    // Zigzag values are about twice the magnitudes.
    const std::uint64_t bits = header_bits(s) + 6 + p * width + rice_estimate(2 * sums[p], n - kMaxFixedOrder);
    if (bits < s.fixed_estimate) {
      s.fixed_estimate = bits;
      s.fixed_order = p;
    }
  }
  s.estimate = std::min(s.estimate, s.fixed_estimate);
  if (with_lpc && max_lpc_order(e, n) > 0) {
    LpcModel unused;
    const LpcModel& m = model_for(e, s, n, 0, unused);
    std::uint32_t order = 0;
    double bits = 0;
    if (rank_orders(m, n, width, default_precision(n, width), 1, &order, &bits) == 1) {
      s.estimate = std::min(s.estimate, header_bits(s) + 6 + static_cast<std::uint64_t>(bits));
    }
  }
}

void search_windows(kflac_enc& e, Slot& s, std::uint32_t n, std::uint32_t first, std::uint32_t last) {
  if (s.constant || n <= kMaxFixedOrder) return;
  if (first == 0 && s.fixed_estimate == ~std::uint64_t{0}) estimate_slot(e, s, n, false);
  if (max_lpc_order(e, n) == 0) {
    if (first == 0) try_fixed(e, s, n);
    return;
  }
  const Level& lv = *e.level;
  const std::uint32_t width = s.width - s.wasted;
  const std::uint32_t base = default_precision(n, width);
  // Each window's orders of smallest estimate; when there are more of them
  // than the level encodes exactly, those of the smallest screened size.
  struct Candidate {
    double coefs[kMaxLpcOrder];
    std::uint32_t order;
    std::uint64_t bits;
  };
  Candidate list[kWindowShapes.size() * kMaxLpcOrder];
  std::uint32_t listed = 0;
  for (std::uint32_t w = first; w < last; ++w) {
    LpcModel scratch;
    const LpcModel& m = model_for(e, s, n, w, scratch);
    std::uint32_t orders[kMaxLpcOrder];
    const std::uint32_t count = rank_orders(m, n, width, base, lv.orders, orders, nullptr);
    for (std::uint32_t i = 0; i < count; ++i) {
      Candidate& c = list[listed++];
      c.order = orders[i];
      std::copy(m.coefs[c.order - 1], m.coefs[c.order - 1] + c.order, c.coefs);
    }
  }
  std::uint32_t kept = listed;
  if (listed > lv.exact) {
    for (std::uint32_t i = 0; i < listed; ++i)
      list[i].bits = try_lpc(e, s, n, list[i].coefs, list[i].order, base, false);
    // The smallest first; equal sizes keep their order.
    for (std::uint32_t i = 0; i < lv.exact; ++i) {
      std::uint32_t pick = i;
      for (std::uint32_t j = i + 1; j < listed; ++j)
        if (list[j].bits < list[pick].bits) pick = j;
      if (pick != i) std::swap(list[i], list[pick]);
    }
    kept = lv.exact;
  }
  for (std::uint32_t i = 0; i < kept; ++i) {
    const Candidate& c = list[i];
    const std::uint64_t bits = try_lpc(e, s, n, c.coefs, c.order, base);
    if (bits < s.lpc_bits) {  // the best predictor at the default precision
      s.lpc_bits = bits;
      s.lpc_order = c.order;
      std::copy(c.coefs, c.coefs + c.order, s.lpc_coefs);
    }
  }
  // The fixed predictor, unless its estimate is well above what LPC achieved.
  if (first == 0 && s.fixed_estimate < s.best.bits + s.best.bits / 16) try_fixed(e, s, n);
}

void refine_precision(kflac_enc& e, Slot& s, std::uint32_t n) {
  if (s.lpc_order == 0) return;
  const Level& lv = *e.level;
  const std::uint32_t base = default_precision(n, s.width - s.wasted);
  const std::uint32_t lo = base > lv.precision_steps ? base - lv.precision_steps : 1;
  const std::uint32_t hi = std::min(base + lv.precision_steps, kMaxPrecision);
  for (std::uint32_t precision = lo; precision <= hi; ++precision) {
    if (precision != base) try_lpc(e, s, n, s.lpc_coefs, s.lpc_order, precision);
  }
}

void search_slot(kflac_enc& e, Slot& s, std::uint32_t n) {
  search_windows(e, s, n, 0, e.level->windows);
  refine_precision(e, s, n);
}

void write_subframe(BitWriter& bw, const Slot& s, std::uint32_t n) {
  const Choice& c = s.best;
  const std::uint32_t width = s.width - s.wasted;
  std::uint32_t type = 0;
  switch (c.type) {
    case SubframeType::constant: type = 0; break;
    case SubframeType::verbatim: type = 1; break;
    case SubframeType::fixed: type = 8 | c.order; break;
    case SubframeType::lpc: type = 32 | (c.order - 1); break;
  }
  bw.put(type << 1 | (s.wasted ? 1 : 0), 8);
  if (s.wasted) {
    bw.put_zeros(s.wasted - 1);
    bw.put(1, 1);
  }
  switch (c.type) {
    case SubframeType::constant:
      bw.put_signed(s.x[0], s.width);
      return;
    case SubframeType::verbatim:
      for (std::uint32_t i = 0; i < n; ++i) bw.put_signed(s.x[i], width);
      return;
    case SubframeType::fixed:
    case SubframeType::lpc:
      for (std::uint32_t i = 0; i < c.order; ++i) bw.put_signed(s.x[i], width);
      if (c.type == SubframeType::lpc) {
        bw.put(c.precision - 1, 4);
        bw.put(c.shift, 5);
        for (std::uint32_t j = 0; j < c.order; ++j) bw.put_signed(c.coefs[j], c.precision);
      }
      write_residual(bw, s.u_best, n, c.order, c.rice);
      return;
  }
}

}  // namespace flacenc
