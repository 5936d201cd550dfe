// Helpers of the FLAC decoder tests (see flac_test_util.h).
#include "flac_test_util.h"

#include <algorithm>
#include <cmath>

#include "test_support.h"

namespace flactest {

// The switch has no default; a value outside the enumerators falls through to "?".
const char* signal_name(Signal s) {
  switch (s) {
    case Signal::speech: return "speech";
    case Signal::music: return "music";
    case Signal::noise: return "noise";
    case Signal::silence: return "silence";
    case Signal::square: return "square";
  }
  return "?";
}

// All randomness comes from one generator seeded by `seed`, so the order of uniform() calls is
// part of the result: adding or moving one changes the samples after it.
std::vector<std::int32_t> make_pcm(Signal kind, unsigned channels, unsigned bits, std::size_t frames,
                                   std::uint32_t seed) {
  // For 16 bits the range is -32768 to 32767. The 64-bit type leaves room for the shift at 32
  // bits.
  const std::int64_t hi = (std::int64_t{1} << (bits - 1)) - 1;
  const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
  const double full = static_cast<double>(hi);
  testsupport::Rng rng(seed);
  // Takes 53 random bits, as many as a double holds exactly, scales them to [0, 1) and then to
  // [-1, 1).
  auto uniform = [&] { return static_cast<double>(rng.next() >> 11) * 0x1p-53 * 2.0 - 1.0; };
  std::vector<std::int32_t> out(frames * channels);
  constexpr double kTau = 6.283185307179586;
  // Fixed, whatever rate a test declares for the stream; it affects only the shape of the signal.
  const double rate = 44100.0;
  // One row per channel, so at most 8 channels. Music uses five entries of a row, speech only the
  // first.
  double phase[8][6] = {};
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // Drawn once per PCM frame, outside the channel loop, so that the noise signal has a part
    // common to its channels.
    const double common_noise = uniform();
    for (unsigned c = 0; c < channels; ++c) {
      double x = 0;
      switch (kind) {
        case Signal::music: {
          // A chord that changes every half second, with a slow swell.
          static const double roots[4] = {220.0, 261.63, 196.0, 246.94};
          // 22050 frames are half a second: frame 30000 falls in the second chord, with root
          // 261.63.
          const double root = roots[(i / 22050) % 4];
          for (int k = 0; k < 5; ++k) {
            // Phases accumulate instead of being computed from t, so the wave does not jump when
            // the root changes. Each further channel is detuned by 0.1 percent.
            phase[c][k] += kTau * root * (k + 1) * (1.0 + 0.001 * c) / rate;
            x += std::sin(phase[c][k] + 0.4 * c) / (k + 1.5);
          }
          x *= 0.45 * (0.75 + 0.25 * std::sin(kTau * 0.3 * t)) * (1.0 - 0.08 * c);
          x += 0.002 * uniform();
          break;
        }
        case Signal::speech: {
          // Syllables of voiced sound (harmonics shaped by two formants) and pauses.
          const std::size_t syllable = i / 8820;
          const double pos = static_cast<double>(i % 8820) / 8820.0;
          // A syllable lasts 8820 frames (0.2 s), and each third one is a pause of faint noise.
          if (syllable % 3 == 2) {
            x = 0.001 * uniform();
          } else {
            const double pitch = 110.0 + 40.0 * std::sin(kTau * 0.7 * t) + 15.0 * (syllable % 4);
            // Just the fundamental's phase is kept. Harmonics multiply it by a whole number, so
            // they stay continuous while the pitch glides.
            phase[c][0] += kTau * pitch / rate;
            for (int h = 1; h <= 20; ++h) {
              const double f = pitch * h;
              const double formant = std::exp(-std::pow((f - 600.0) / 250.0, 2)) +
                                     0.6 * std::exp(-std::pow((f - 1700.0) / 400.0, 2)) + 0.05;
              x += formant * std::sin(phase[c][0] * h) / h;
            }
            // The half sine is near zero at both ends of the syllable, which avoids clicks where
            // syllables meet.
            x *= 0.6 * std::sin(3.14159265 * pos) * (1.0 - 0.1 * c);
            x += 0.003 * uniform();
          }
          break;
        }
        case Signal::noise:
          x = 0.5 * common_noise + 0.5 * uniform();
          break;
        case Signal::silence:
          x = 0;
          break;
        case Signal::square:
          // The level flips after 50 frames, and channel c runs 7 * c frames ahead of the first.
          x = ((i + 7 * c) / 50) % 2 ? 1.0 : -1.0;
          break;
      }
      std::int64_t v;
      // The square wave uses the exact extremes of the range. Scaling -1.0 by `full` would stop
      // one short, at -32767 for 16 bits.
      if (kind == Signal::square) {
        v = x > 0 ? hi : lo;
      } else {
        v = static_cast<std::int64_t>(std::llround(x * full));
        v = std::clamp(v, lo, hi);
      }
      out[i * channels + c] = static_cast<std::int32_t>(v);
    }
  }
  return out;
}

// The cast to unsigned keeps the left shift well defined for negative values. The right shift
// truncates downwards without rounding: a 12-bit 100 gives 1600, and a 24-bit -1 stays -1.
std::int16_t expect_s16(std::int64_t v, unsigned bits) {
  const auto a = static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) << (32 - bits));
  return static_cast<std::int16_t>(static_cast<std::int32_t>(a) >> 16);
}

// A double holds any 32-bit integer exactly and the division is by a power of two, so the final
// conversion to float is the only rounding.
float expect_f32(std::int64_t v, unsigned bits) {
  const auto a = static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) << (32 - bits));
  return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(a)) / 2147483648.0);
}

std::vector<std::int16_t> expect_s16(const std::vector<std::int32_t>& pcm, unsigned bits) {
  std::vector<std::int16_t> out(pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) out[i] = expect_s16(pcm[i], bits);
  return out;
}

std::vector<float> expect_f32(const std::vector<std::int32_t>& pcm, unsigned bits) {
  std::vector<float> out(pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) out[i] = expect_f32(pcm[i], bits);
  return out;
}

// Each turn makes one kflac_process call. A turn that delivers frames is simply repeated; an idle
// one moves on, in this order: set up output after the header, stop if the buffer is full, hand
// over the next span, signal end of input, give up.
DecodeRun drive(kflac* f, const Bytes& data, const Drive& how) {
  DecodeRun run;
  std::size_t channels = 0;
  // The output buffer is made once the channel count is known: at once in raw
  // mode, after the stream header in stream mode.
  auto set_output = [&](std::uint64_t at, std::uint64_t room) {
    if (how.as_float)
      kflac_set_out_f32(f, run.f32.data() + at * channels, room);
    else
      kflac_set_out_s16(f, run.s16.data() + at * channels, room);
  };
  auto output_ready = [&] {
    // A non-zero channel count doubles as the mark that the buffer exists. It is allocated just
    // once, so the pointer given to the handle stays valid through the loop.
    if (channels) return true;
    const kflac_params* p = kflac_format(f);
    if (!p) return false;
    channels = p->channels;
    if (how.as_float)
      run.f32.assign(how.capacity * channels, 0.0f);
    else
      run.s16.assign(how.capacity * channels, 0);
    set_output(0, how.capacity);
    return true;
  };
  std::vector<std::size_t> bounds{0};
  // Cuts have to ascend; those that do not, or that lie at or past the end, are dropped. With 8
  // bytes, cuts 5, 5, 3, 9 leave the bounds 0, 5, 8.
  for (std::size_t c : how.cuts)
    if (c > bounds.back() && c < data.size()) bounds.push_back(c);
  bounds.push_back(data.size());
  std::size_t span = 0;
  kflac_set_in(f, data.data(), bounds[1]);
  bool eof = false;
  // The limit turns a decoder that never finishes into a failing test instead of a hang.
  for (std::uint64_t guard = 0; guard < 50'000'000; ++guard) {
    const bool ready = output_ready();
    // Moves a window of one PCM frame along the buffer, and never past its capacity.
    if (ready && how.one_frame_per_call && run.frames < how.capacity) set_output(run.frames, 1);
    std::uint64_t consumed = 0, frames = 0;
    const int rc = kflac_process(f, &consumed, &frames);
    run.last = rc;
    run.consumed += consumed;
    run.frames += frames;
    if (rc == 1) break;
    // With keep_going the next step continues on the same input; the failed step's counts are
    // already included.
    if (rc < 0) {
      ++run.errors;
      if (!how.keep_going) break;
      continue;
    }
    // More output may follow from the same input, so new input waits until a step delivers
    // nothing.
    if (frames) continue;
    // The step that parsed the header had no output buffer. Now that one is set, the same span
    // gets another step before more input is handed over.
    if (!ready && output_ready()) continue;  // the stream header was parsed
    if (run.frames >= how.capacity) break;
    // Three bounds make two spans, so only span 0 has a successor.
    if (span + 2 < bounds.size()) {
      ++span;
      kflac_set_in(f, data.data() + bounds[span], bounds[span + 1] - bounds[span]);
    } else if (!eof) {
      kflac_set_eof(f);
      eof = true;
    } else {
      run.last = -101;  // a step with eof set neither ended nor delivered
      break;
    }
  }
  // Trims to what was delivered and leaves the unused format empty. The handle still points into
  // this buffer, so a caller that goes on with it should set a new output first.
  run.s16.resize(how.as_float ? 0 : run.frames * channels);
  run.f32.resize(how.as_float ? run.frames * channels : 0);
  return run;
}

DecodeRun decode_spans(const kflac_params& params, const Bytes& data, const std::vector<std::size_t>& cuts,
                       bool as_float, std::uint64_t capacity, bool keep_going) {
  kflac* f = kflac_new_raw(&params);
  if (!f) {
    DecodeRun run;
    // Marks a handle that could not be created, distinct from drive()'s own -101.
    run.last = -100;
    return run;
  }
  DecodeRun run = drive(f, data, {cuts, as_float, capacity, keep_going, false});
  kflac_free(f);
  return run;
}

Bytes id3_tag(std::uint32_t body, bool footer) {
  Bytes out{'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)};
  // Four groups of 7 bits, highest first: a body of 200 is written as 0, 0, 1, 72. The size leaves
  // out both header and footer.
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<std::uint8_t>((body >> shift) & 0x7F));
  for (std::uint32_t i = 0; i < body; ++i) out.push_back(static_cast<std::uint8_t>(i * 7));
  if (footer) {
    // The footer repeats the 10 header bytes, size and flags included, with the id reversed to
    // "3DI".
    Bytes f(out.begin(), out.begin() + 10);
    f[0] = '3', f[1] = 'D', f[2] = 'I';
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// Most significant bit first, starting from 0, with no final inversion. A single byte 0x01 gives
// 0x07.
std::uint8_t crc8(const std::uint8_t* p, std::size_t n) {
  unsigned c = 0;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int b = 0; b < 8; ++b) c = (c & 0x80) ? ((c << 1) ^ 0x07) & 0xFF : (c << 1) & 0xFF;
  }
  return static_cast<std::uint8_t>(c);
}

// Same scheme as crc8 with a 16-bit register, so each byte enters at the top. A single byte 0x01
// gives 0x8005.
std::uint16_t crc16(const std::uint8_t* p, std::size_t n) {
  unsigned c = 0;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= static_cast<unsigned>(p[i]) << 8;
    for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? ((c << 1) ^ 0x8005) & 0xFFFF : (c << 1) & 0xFFFF;
  }
  return static_cast<std::uint16_t>(c);
}

// A byte is appended only when the last one is full, so unused low bits are zero: put(5, 3) on an
// empty writer leaves 0xA0. Bits of value above `bits` are ignored, which is what lets put_signed
// pass negative numbers.
void BitWriter::put(std::uint64_t value, unsigned bits) {
  for (unsigned i = bits; i-- > 0;) {
    if (fill_ == 0) out_.push_back(0);
    out_.back() = static_cast<std::uint8_t>(out_.back() | (((value >> i) & 1) << (7 - fill_)));
    fill_ = (fill_ + 1) % 8;
  }
}

void BitWriter::put_zeros(std::uint64_t count) {
  for (; count >= 32; count -= 32) put(0, 32);
  put(0, static_cast<unsigned>(count));
}

// Each row of the table holds the weights of the preceding samples, latest first. Order 2 on 10,
// 12, 15 predicts 2 * 12 - 10 = 14 and leaves 1. The first `order` samples get no residual.
std::vector<std::int64_t> residuals(const SubframeDesc& s) {
  static const std::int64_t fixed[5][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1}};
  const auto& x = s.values;
  std::vector<std::int64_t> r;
  for (std::size_t i = s.order; i < x.size(); ++i) {
    std::int64_t sum = 0;
    for (unsigned j = 0; j < s.order; ++j)
      sum += (s.kind == SubframeDesc::fixed ? fixed[s.order][j] : s.coefs[j]) * x[i - 1 - j];
    // The LPC sum is shifted arithmetically, which rounds down: -3 shifted by 1 is -2, not -1.
    r.push_back(x[i] - (s.kind == SubframeDesc::fixed ? sum : (sum >> s.shift)));
  }
  return r;
}

namespace {

// Interleaves the signs so that small magnitudes stay small: 0, -1, 1, -2 become 0, 1, 2, 3.
std::uint64_t fold(std::int64_t r) { return r >= 0 ? static_cast<std::uint64_t>(r) * 2 : static_cast<std::uint64_t>(-r) * 2 - 1; }

// Tries each parameter and adds up the exact cost: quotient zeros, a stop bit and k low bits per
// value. For 3 and -2 (folded 6 and 3), k = 2 costs 7 bits against 8 for 1 or 3. Ties keep the
// smaller k, and an empty partition gives 0.
unsigned best_rice(const std::int64_t* r, std::size_t n, unsigned max_k) {
  unsigned best = 0;
  std::uint64_t best_bits = ~0ull;
  for (unsigned k = 0; k <= max_k; ++k) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < n; ++i) bits += (fold(r[i]) >> k) + 1 + k;
    if (bits < best_bits) best_bits = bits, best = k;
  }
  return best;
}

void put_subframe(BitWriter& w, const SubframeDesc& s, unsigned block_size) {
  unsigned type = 1;
  switch (s.kind) {
    case SubframeDesc::constant: type = 0; break;
    case SubframeDesc::verbatim: type = 1; break;
    // The order is part of the type code: fixed order 2 gives 10, LPC order 8 gives 39.
    case SubframeDesc::fixed: type = 8 | s.order; break;
    case SubframeDesc::lpc: type = 32 | (s.order - 1); break;
  }
  w.put(0, 1);
  w.put(type, 6);
  w.put(s.wasted ? 1 : 0, 1);
  // The count is written in unary after the flag: 3 wasted bits become 001.
  if (s.wasted) {
    w.put_zeros(s.wasted - 1);
    w.put(1, 1);
  }
  const unsigned n = s.width - s.wasted;
  if (s.kind == SubframeDesc::constant) {
    w.put_signed(s.values.at(0), n);
    return;
  }
  if (s.kind == SubframeDesc::verbatim) {
    for (unsigned i = 0; i < block_size; ++i) w.put_signed(s.values.at(i), n);
    return;
  }
  for (unsigned i = 0; i < s.order; ++i) w.put_signed(s.values.at(i), n);
  if (s.order > block_size) return;  // a decoder refuses this before reading further
  if (s.kind == SubframeDesc::lpc) {
    w.put(s.precision - 1, 4);
    w.put_signed(s.shift, 5);
    for (unsigned j = 0; j < s.order; ++j) w.put_signed(s.coefs.at(j), s.precision);
  }
  const auto res = residuals(s);
  w.put(s.method, 2);
  w.put(s.partition_order, 4);
  const unsigned param_bits = s.method ? 5 : 4;
  const unsigned psize = block_size >> s.partition_order;
  std::size_t at = 0;
  for (unsigned p = 0; p < (1u << s.partition_order); ++p) {
    // The warm-up samples come out of the first partition. With a block of 4096, partition order 3
    // and predictor order 8, it holds 504 residuals and the others 512.
    const std::size_t m = p ? psize : psize - s.order;
    // The highest parameter code marks an escape, which is why best_rice is capped at 14 or 30.
    // Width 0 stores no residual bits at all.
    if (s.escape) {
      w.put(s.method ? 31 : 15, param_bits);
      w.put(s.escape_width, 5);
      if (s.escape_width)
        for (std::size_t i = 0; i < m; ++i) w.put_signed(res.at(at + i), s.escape_width);
    } else {
      const unsigned k = s.rice >= 0 ? static_cast<unsigned>(s.rice)
                                     : best_rice(res.data() + at, m, s.method ? 30 : 14);
      w.put(k, param_bits);
      for (std::size_t i = 0; i < m; ++i) {
        // Rice code of the folded value: -5 with k = 2 folds to 9, written as two zeros, a 1 and
        // the low bits 01.
        const std::uint64_t u = fold(res.at(at + i));
        w.put_zeros(u >> k);
        w.put(1, 1);
        if (k) w.put(u & ((1ull << k) - 1), k);
      }
    }
    at += m;
  }
}

// With bytes == 0 it picks the shortest form, up to 7 bytes for 36 bits. A larger forced count
// produces an overlong form. 300 in two bytes is C4 AC.
void put_utf8(BitWriter& w, std::uint64_t v, int bytes) {
  if (bytes == 0) {
    bytes = 1;
    static const unsigned limits[] = {7, 11, 16, 21, 26, 31, 36};
    while (bytes < 7 && (v >> limits[bytes - 1])) ++bytes;
  }
  if (bytes == 1) {
    w.put(v, 8);
    return;
  }
  const unsigned prefix = (0xFF00u >> bytes) & 0xFF;
  w.put(prefix | (v >> (6 * (bytes - 1))), 8);
  for (int k = bytes - 2; k >= 0; --k) w.put(0x80 | ((v >> (6 * k)) & 0x3F), 8);
}

}  // namespace

Bytes build_frame(const FrameDesc& desc) {
  BitWriter w;
  const unsigned bs = desc.block_size;
  int code = desc.block_code;
  if (code < 0) {
    // The generic codes, with an explicit size field, are only the fallback. The checks below
    // replace them when the size has its own code: 256 ends as 8, and 1152 as 3.
    code = bs <= 256 ? 6 : 7;
    if (bs == 192) code = 1;
    for (unsigned k = 0; k < 4; ++k)
      if (bs == 576u << k) code = 2 + static_cast<int>(k);
    for (unsigned k = 0; k < 8; ++k)
      if (bs == 256u << k) code = 8 + static_cast<int>(k);
  }
  w.put(0x3FFE, 14);
  w.put(0, 1);
  w.put(desc.variable ? 1 : 0, 1);
  w.put(static_cast<unsigned>(code), 4);
  w.put(desc.rate_code, 4);
  w.put(desc.assignment, 4);
  w.put(desc.size_code, 3);
  w.put(0, 1);
  put_utf8(w, desc.number, desc.utf8_bytes);
  // Sizes are stored minus one, so 256 still fits in 8 bits.
  if (code == 6) w.put(bs - 1, 8);
  if (code == 7) w.put(bs - 1, 16);
  if (desc.rate_code == 12) w.put(desc.rate_value, 8);
  if (desc.rate_code == 13 || desc.rate_code == 14) w.put(desc.rate_value, 16);
  // Everything before this adds up to whole bytes, so the CRC covers exactly the header so far. It
  // is computed before put() appends it.
  w.put(crc8(w.bytes().data(), w.bytes().size()), 8);
  for (const auto& s : desc.subframes) put_subframe(w, s, bs);
  // Subframes can end inside a byte. The zero padding must be in place before the CRC-16, which
  // covers it along with the header and its CRC-8.
  w.align();
  const std::uint16_t c = crc16(w.bytes().data(), w.bytes().size());
  w.put(c, 16);
  return w.bytes();
}

}  // namespace flactest
