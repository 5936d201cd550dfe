#!/usr/bin/env python3
"""Writes two seeds of the raw FLAC fuzz target: whole frames that fit the seed
size, so the decoder runs them to their end.

  escaped16  stereo 16-bit frames whose residuals use the escape code (raw,
             fixed-width values instead of Rice codes), FIXED order 1
  stereo24   stereo 24-bit frames with Rice-coded residuals (5-bit parameters),
             FIXED order 2

Each seed starts with the target's 8 parameter bytes (channels - 1, bits - 1,
maximum block size - 1 as two bytes, output kind, capacity, span seed).
Frame layout as in the FLAC format description (frame header, subframes,
CRC-8 and CRC-16).

  scripts/flac-fuzz-seeds.py fuzz/seeds/kflac_raw_fuzz
"""
import math
import random
import sys
from pathlib import Path


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, width):
        for i in range(width - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def put_signed(self, value, width):
        self.put(value & ((1 << width) - 1), width)

    def bytes(self):
        while len(self.bits) % 8:
            self.bits.append(0)
        return bytes(int("".join(map(str, self.bits[i:i + 8])), 2) for i in range(0, len(self.bits), 8))


def crc(data, poly, width):
    top, mask, value = 1 << (width - 1), (1 << width) - 1, 0
    for byte in data:
        value ^= byte << (width - 8)
        for _ in range(8):
            value = ((value << 1) ^ poly) & mask if value & top else (value << 1) & mask
    return value


def residuals(samples, order):
    if order == 1:
        return [samples[i] - samples[i - 1] for i in range(1, len(samples))]
    return [samples[i] - 2 * samples[i - 1] + samples[i - 2] for i in range(2, len(samples))]


def frame(number, channels, bps, escaped):
    block = 576  # block-size code 2
    order = 1 if escaped else 2
    b = Bits()
    b.put(0xFFF8, 16)                       # sync, reserved, fixed blocking
    b.put(2, 4)                             # 576 samples
    b.put(9, 4)                             # 44.1 kHz
    b.put(1, 4)                             # left and right, independent
    b.put(4 if bps == 16 else 6, 3)         # 16 or 24 bits
    b.put(0, 1)
    b.put(number, 8)                        # frame number < 128: one UTF-8 byte
    b.put(crc(b.bytes(), 0x07, 8), 8)
    for channel in channels:
        b.put(0, 1)
        b.put(0b001000 | order, 6)          # FIXED
        b.put(0, 1)                         # no wasted bits
        for s in channel[:order]:
            b.put_signed(s, bps)
        res = residuals(channel, order)
        b.put(0 if escaped else 1, 2)       # 4-bit or 5-bit Rice parameters
        b.put(0, 4)                         # one partition
        if escaped:
            width = max(abs(r) for r in res).bit_length() + 1
            b.put(0b1111, 4)                # escape: raw values follow
            b.put(width, 5)
            for r in res:
                b.put_signed(r, width)
        else:
            k = max(0, int(math.log2(max(1, sum(abs(r) for r in res) / len(res)))))
            b.put(k, 5)
            for r in res:
                u = (r << 1) ^ (r >> 63)
                b.put(1, (u >> k) + 1)      # unary quotient: zeros, then a one
                b.put(u & ((1 << k) - 1), k)
    data = b.bytes()
    return data + crc(data, 0x8005, 16).to_bytes(2, "big")


def signal(rng, n, start, amplitude, step):
    return [int(amplitude * math.sin((start + i) * step)) + rng.randint(-amplitude // 64, amplitude // 64)
            for i in range(n)]


def seed(params, bps, escaped, limit=6000):
    rng = random.Random(bps)
    out = bytearray(params)
    for number in range(64):
        start = number * 576
        amp = (1 << (bps - 1)) // 3
        f = frame(number, [signal(rng, 576, start, amp, 0.01), signal(rng, 576, start, amp, 0.013)], bps, escaped)
        if len(out) + len(f) > limit:
            break
        out += f
    return bytes(out)


def main():
    folder = Path(sys.argv[1])
    (folder / "escaped16").write_bytes(seed(bytes.fromhex("010f0fff00ff1f07"), 16, True))
    (folder / "stereo24").write_bytes(seed(bytes.fromhex("01170fff01ff1f07"), 24, False))


main()
