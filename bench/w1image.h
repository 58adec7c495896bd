#pragma once
// The W1 workload: a ROM image of plausible HuC6280 code, generated from a fixed seed, with the
// section and label definitions that go with it. Used by w1gen and by the micro-benchmarks.
//
// Every bank is written for one CPU window (bank 0 for the top window, the others for a window
// from 2 to 7), and its section has org = window << 13 and size 0x2000. The bank is filled with
// routines that end in RTS; branches and jumps go to instruction starts, JSR to routine starts
// (mostly in the same bank, else in a bank written for another window, through that window's
// logical address), TAM and TMA use one-bit masks. The output is the same for the same arguments.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace w1 {

constexpr uint32_t kBankSize = 0x2000;
constexpr uint64_t kSeed = 0x7A2F0E5Dull;

// Opcodes by role. Lengths are those of the HuC6280.
struct Op {
  uint8_t code;
  uint8_t size;
};

// Ordinary instructions: loads, stores, arithmetic, flags, stack, VDC ports, TST.
const std::vector<Op> kPlain = {
    {0xA9, 2}, {0xA5, 2}, {0xAD, 3}, {0xBD, 3}, {0xB9, 3}, {0xB1, 2}, {0xB2, 2}, {0xA2, 2},
    {0xA6, 2}, {0xAE, 3}, {0xA0, 2}, {0xA4, 2}, {0xAC, 3}, {0x85, 2}, {0x8D, 3}, {0x9D, 3},
    {0x99, 3}, {0x91, 2}, {0x92, 2}, {0x86, 2}, {0x8E, 3}, {0x84, 2}, {0x8C, 3}, {0x64, 2},
    {0x9C, 3}, {0x69, 2}, {0x65, 2}, {0x6D, 3}, {0xE9, 2}, {0xE5, 2}, {0xC9, 2}, {0xC5, 2},
    {0xCD, 3}, {0xE0, 2}, {0xC0, 2}, {0x29, 2}, {0x09, 2}, {0x49, 2}, {0x25, 2}, {0x05, 2},
    {0x0A, 1}, {0x4A, 1}, {0x2A, 1}, {0x6A, 1}, {0x06, 2}, {0x46, 2}, {0xE6, 2}, {0xC6, 2},
    {0xEE, 3}, {0xCE, 3}, {0x1A, 1}, {0x3A, 1}, {0xE8, 1}, {0xCA, 1}, {0xC8, 1}, {0x88, 1},
    {0xAA, 1}, {0x8A, 1}, {0xA8, 1}, {0x98, 1}, {0x18, 1}, {0x38, 1}, {0x78, 1}, {0x58, 1},
    {0xD8, 1}, {0x48, 1}, {0x68, 1}, {0xDA, 1}, {0xFA, 1}, {0x5A, 1}, {0x7A, 1}, {0x08, 1},
    {0x28, 1}, {0x62, 1}, {0x82, 1}, {0xC2, 1}, {0x02, 1}, {0x22, 1}, {0x42, 1}, {0xEA, 1},
    {0x03, 2}, {0x13, 2}, {0x23, 2}, {0x83, 3}, {0xA3, 3}, {0x93, 4}, {0xB3, 4}, {0x89, 2},
    {0x24, 2}, {0x2C, 3}, {0x14, 2}, {0x04, 2}, {0x07, 2}, {0x87, 2}, {0x01, 2}, {0xA1, 2},
    {0x3D, 3}, {0x7D, 3}, {0xFD, 3}, {0xDD, 3}, {0xD4, 1}, {0x54, 1}, {0xF4, 1}, {0x9E, 3},
};
const std::vector<uint8_t> kBranches = {0x10, 0x30, 0x50, 0x70, 0x80, 0x90, 0xB0, 0xD0, 0xF0, 0x44};
const std::vector<uint8_t> kBlockMoves = {0x73, 0xC3, 0xD3, 0xE3, 0xF3};
const std::vector<uint8_t> kUndefined = {0x0B, 0x1B, 0x2B, 0x33, 0x3B, 0x4B, 0x5B, 0x5C,
                                         0x63, 0x6B, 0x7B, 0x8B, 0x9B, 0xAB, 0xBB, 0xCB,
                                         0xDB, 0xDC, 0xE2, 0xEB, 0xFB, 0xFC};
constexpr uint8_t kJSR = 0x20, kJMP = 0x4C, kRTS = 0x60, kRTI = 0x40, kNOP = 0xEA;
constexpr uint8_t kTAM = 0x53, kTMA = 0x43;

enum class Kind : uint8_t { Plain, Branch, BitBranch, Call, Jump, Return };

struct Ins {
  uint16_t offset; // in the bank
  uint8_t size;
  Kind kind;
  uint8_t bytes[7];
};

struct Bank {
  unsigned window = 0;
  std::vector<Ins> code;
  std::vector<uint16_t> routines; // offsets of routine starts
};

using Rng = std::mt19937_64;

inline unsigned below(Rng &rng, unsigned n) { return static_cast<unsigned>(rng() % n); }

// Lays out one bank: instruction kinds and sizes, routine starts; operands of plain instructions.
inline void layOut(Rng &rng, Bank &bank) {
  uint32_t at = 0;
  while (at < kBankSize) {
    bank.routines.push_back(static_cast<uint16_t>(at));
    const unsigned length = 8 + below(rng, 90);
    for (unsigned n = 0; n + 1 < length; ++n) {
      Ins ins{};
      const unsigned roll = below(rng, 1000);
      if (roll < 110) {
        ins.kind = Kind::Branch;
        ins.bytes[0] = kBranches[below(rng, static_cast<unsigned>(kBranches.size()))];
        ins.size = 2;
      } else if (roll < 130) {
        ins.kind = Kind::BitBranch;
        ins.bytes[0] = static_cast<uint8_t>((below(rng, 16) << 4) | 0x0F);
        ins.bytes[1] = static_cast<uint8_t>(below(rng, 256));
        ins.size = 3;
      } else if (roll < 190) {
        ins.kind = Kind::Call;
        ins.bytes[0] = kJSR;
        ins.size = 3;
      } else if (roll < 210) {
        ins.kind = Kind::Jump;
        ins.bytes[0] = kJMP;
        ins.size = 3;
      } else if (roll < 225) {
        ins.kind = Kind::Plain;
        ins.bytes[0] = below(rng, 2) ? kTAM : kTMA;
        ins.bytes[1] = static_cast<uint8_t>(1u << below(rng, 8));
        ins.size = 2;
      } else if (roll < 230) {
        ins.kind = Kind::Plain;
        ins.bytes[0] = kBlockMoves[below(rng, static_cast<unsigned>(kBlockMoves.size()))];
        ins.size = 7;
        for (int i = 1; i < 7; ++i) {
          ins.bytes[i] = static_cast<uint8_t>(below(rng, 256));
        }
      } else if (roll < 235) {
        ins.kind = Kind::Plain;
        ins.bytes[0] = kUndefined[below(rng, static_cast<unsigned>(kUndefined.size()))];
        ins.size = 1;
      } else {
        const Op &op = kPlain[below(rng, static_cast<unsigned>(kPlain.size()))];
        ins.kind = Kind::Plain;
        ins.bytes[0] = op.code;
        ins.size = op.size;
        for (int i = 1; i < op.size; ++i) {
          ins.bytes[i] = static_cast<uint8_t>(below(rng, 256));
        }
      }
      // Keep room for the routine's return; a bank ends in NOPs and a final RTS.
      if (at + ins.size + 1 > kBankSize) {
        break;
      }
      ins.offset = static_cast<uint16_t>(at);
      at += ins.size;
      bank.code.push_back(ins);
    }
    while (kBankSize - at > 1 && kBankSize - at < 8) {
      Ins pad{};
      pad.kind = Kind::Plain;
      pad.bytes[0] = kNOP;
      pad.size = 1;
      pad.offset = static_cast<uint16_t>(at);
      at += 1;
      bank.code.push_back(pad);
    }
    Ins ret{};
    ret.kind = Kind::Return;
    ret.bytes[0] = below(rng, 40) == 0 ? kRTI : kRTS;
    ret.size = 1;
    ret.offset = static_cast<uint16_t>(at);
    at += 1;
    bank.code.push_back(ret);
  }
}

// Index of the first instruction at or after `offset`.
inline size_t firstAtOrAfter(const Bank &bank, int offset) {
  const auto it = std::lower_bound(bank.code.begin(), bank.code.end(), offset,
                                   [](const Ins &ins, int value) { return ins.offset < value; });
  return static_cast<size_t>(it - bank.code.begin());
}

// Fills in branch and jump targets, now that every bank's layout is known.
inline void link(Rng &rng, std::vector<Bank> &banks, size_t self) {
  Bank &bank = banks[self];
  for (size_t i = 0; i < bank.code.size(); ++i) {
    Ins &ins = bank.code[i];
    const int next = ins.offset + ins.size;
    if (ins.kind == Kind::Branch || ins.kind == Kind::BitBranch) {
      // An instruction start within reach of the displacement, inside the bank.
      const size_t lo = firstAtOrAfter(bank, std::max(0, next - 128));
      const size_t hi = firstAtOrAfter(bank, std::min<int>(kBankSize, next + 128));
      const Ins &target = bank.code[lo + below(rng, static_cast<unsigned>(hi - lo))];
      const auto displacement = static_cast<uint8_t>(target.offset - next);
      ins.bytes[ins.kind == Kind::Branch ? 1 : 2] = displacement;
    } else if (ins.kind == Kind::Call || ins.kind == Kind::Jump) {
      unsigned window = bank.window;
      uint16_t offset;
      if (ins.kind == Kind::Call && banks.size() > 1 && below(rng, 4) == 0) {
        // A routine of a bank that another window shows.
        const Bank *other;
        do {
          other = &banks[below(rng, static_cast<unsigned>(banks.size()))];
        } while (other->window == bank.window);
        window = other->window;
        offset = other->routines[below(rng, static_cast<unsigned>(other->routines.size()))];
      } else if (ins.kind == Kind::Call) {
        offset = bank.routines[below(rng, static_cast<unsigned>(bank.routines.size()))];
      } else {
        // Mostly forward, within a few hundred bytes.
        const size_t lo = firstAtOrAfter(bank, std::max(0, next - 64));
        const size_t hi = firstAtOrAfter(bank, std::min<int>(kBankSize, next + 512));
        offset = bank.code[lo + below(rng, static_cast<unsigned>(hi - lo))].offset;
      }
      const unsigned logical = (window << 13) | offset;
      ins.bytes[1] = static_cast<uint8_t>(logical & 0xFF);
      ins.bytes[2] = static_cast<uint8_t>(logical >> 8);
    }
  }
}

struct Label {
  std::string name;
  uint32_t physical;
  uint16_t logical;
};

struct Workload {
  std::vector<Bank> banks;
  std::string image;
  std::vector<Label> labels;
};

/// The workload for an image of `imageSize` bytes (a multiple of 8 KiB, at most 1 MiB) and
/// `labelCount` labels: routine starts first, then other instruction starts, each group in a
/// shuffled order; a bank's first byte, which carries its section's name, gets none. False when
/// the image holds fewer instruction starts than labels asked for.
inline bool makeWorkload(size_t imageSize, size_t labelCount, Workload &w) {
  const size_t bankCount = imageSize / kBankSize;
  Rng rng(kSeed);
  w.banks.assign(bankCount, Bank{});
  std::vector<Bank> &banks = w.banks;
  for (size_t b = 0; b < bankCount; ++b) {
    banks[b].window = b == 0 ? 7 : 2 + below(rng, 6);
  }
  if (bankCount > 1 && std::all_of(banks.begin(), banks.end(), [&](const Bank &bank) {
        return bank.window == banks[0].window;
      })) {
    banks[1].window = 2;
  }
  for (Bank &bank : banks) {
    layOut(rng, bank);
  }
  for (size_t b = 0; b < bankCount; ++b) {
    link(rng, banks, b);
  }

  w.image.assign(imageSize, '\0');
  for (size_t b = 0; b < bankCount; ++b) {
    for (const Ins &ins : banks[b].code) {
      std::memcpy(&w.image[b * kBankSize + ins.offset], ins.bytes, ins.size);
    }
  }

  std::vector<std::pair<size_t, uint16_t>> starts, others;
  for (size_t b = 0; b < bankCount; ++b) {
    for (const Ins &ins : banks[b].code) {
      const bool routine = std::binary_search(banks[b].routines.begin(), banks[b].routines.end(),
                                              ins.offset);
      if (ins.offset != 0) {
        (routine ? starts : others).emplace_back(b, ins.offset);
      }
    }
  }
  std::shuffle(starts.begin(), starts.end(), rng);
  std::shuffle(others.begin(), others.end(), rng);
  starts.insert(starts.end(), others.begin(), others.end());
  if (labelCount > starts.size()) {
    return false;
  }
  w.labels.clear();
  char name[32];
  for (size_t i = 0; i < labelCount; ++i) {
    const auto [b, offset] = starts[i];
    std::snprintf(name, sizeof(name), "sub_%02zx_%04x", b, offset);
    w.labels.push_back({name, static_cast<uint32_t>(b * kBankSize + offset),
                        static_cast<uint16_t>((banks[b].window << 13) | offset)});
  }
  return true;
}

} // namespace w1
