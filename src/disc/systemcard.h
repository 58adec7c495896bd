#pragma once
// What a CD program sees of the System Card: the jump table of its calls in the card's ROM
// (bank $00 through MPR7 at $E000) and the zero-page bytes through which the calls take their
// arguments. A tracer names these instead of following them: their code is not on the disc.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvolex {

/// The first entry of the System Card's jump table; each entry is one three-byte JMP.
constexpr uint16_t kSystemCardCallBase = 0xE000;
constexpr uint16_t kSystemCardCallSize = 3;

/// The calls of the jump table in address order from $E000.
constexpr std::array<std::string_view, 77> kSystemCardCalls = {
    "cd_boot",    "cd_reset",    "cd_base",    "cd_read",   "cd_seek",    // $E000
    "cd_exec",    "cd_play",     "cd_search",  "cd_pause",  "cd_stat",    // $E00F
    "cd_subq",    "cd_dinfo",    "cd_contnts", "cd_subrd",  "cd_pcmrd",   // $E01E
    "cd_fade",    "ad_reset",    "ad_trans",   "ad_read",   "ad_write",   // $E02D
    "ad_play",    "ad_cplay",    "ad_stop",    "ad_stat",   "bm_format",  // $E03C
    "bm_free",    "bm_read",     "bm_write",   "bm_delete", "bm_files",   // $E04B
    "ex_getver",  "ex_setvec",   "ex_getfnt",  "ex_joysns", "ex_joyrep",  // $E05A
    "ex_scrsiz",  "ex_dotmod",   "ex_scrmod",  "ex_imode",  "ex_vmode",   // $E069
    "ex_hmode",   "ex_vsync",    "ex_rcron",   "ex_rcroff", "ex_irqon",   // $E078
    "ex_irqoff",  "ex_bgon",     "ex_bgoff",   "ex_spron",  "ex_sproff",  // $E087
    "ex_dspon",   "ex_dspoff",   "ex_dmamod",  "ex_sprdma", "ex_satclr",  // $E096
    "ex_sprput",  "ex_setrcr",   "ex_setred",  "ex_setwrt", "ex_setdma",  // $E0A5
    "ex_binbcd",  "ex_bcdbin",   "ex_rnd",     "ma_mul8u",  "ma_mul8s",   // $E0B4
    "ma_mul16u",  "ma_div16s",   "ma_div16u",  "ma_sqrt",   "ma_sin",     // $E0C3
    "ma_cos",     "ma_atni",     "psg_bios",   "grp_bios",  "ex_memopen", // $E0D2
    "psg_driver", "ex_colorcmd",                                          // $E0E1
};

/// Logical address of the call at `index` of kSystemCardCalls.
constexpr uint16_t systemCardCallAddress(size_t index) {
  return static_cast<uint16_t>(kSystemCardCallBase + index * kSystemCardCallSize);
}

/// Position of a call in kSystemCardCalls by name, or kSystemCardCalls.size().
constexpr size_t findSystemCardCall(std::string_view name) {
  for (size_t i = 0; i < kSystemCardCalls.size(); ++i) {
    if (kSystemCardCalls[i] == name) {
      return i;
    }
  }
  return kSystemCardCalls.size();
}

/// The name of the call whose entry starts at `logical`, or an empty view: only the first byte
/// of an entry is a call.
constexpr std::string_view systemCardCallAt(uint16_t logical) {
  if (logical < kSystemCardCallBase) {
    return {};
  }
  const size_t distance = logical - kSystemCardCallBase;
  if (distance % kSystemCardCallSize != 0 ||
      distance / kSystemCardCallSize >= kSystemCardCalls.size()) {
    return {};
  }
  return kSystemCardCalls[distance / kSystemCardCallSize];
}

// The card's own documentation places these two; the rest of the table follows from them.
static_assert(systemCardCallAddress(findSystemCardCall("ex_memopen")) == 0xE0DE);
static_assert(systemCardCallAddress(findSystemCardCall("ex_colorcmd")) == 0xE0E4);
static_assert(systemCardCallAddress(kSystemCardCalls.size() - 1) == 0xE0E4,
              "ex_colorcmd is the table's last entry");
static_assert(systemCardCallAt(0xE006) == "cd_base" && systemCardCallAt(0xE007).empty() &&
              systemCardCallAt(0xE0E7).empty());

/// One of the zero-page bytes through which the System Card's calls take their arguments.
struct SystemCardArgument {
  std::string_view name;
  uint16_t logical; ///< in the zero page at $2000 (main RAM, bank $F8, through MPR1)
};

/// The argument bytes `_al`..`_dh` at $20F8-$20FF: the pairs _ax, _bx, _cx, _dx, low byte first.
constexpr std::array<SystemCardArgument, 8> kSystemCardArguments = {{
    {"_al", 0x20F8},
    {"_ah", 0x20F9},
    {"_bl", 0x20FA},
    {"_bh", 0x20FB},
    {"_cl", 0x20FC},
    {"_ch", 0x20FD},
    {"_dl", 0x20FE},
    {"_dh", 0x20FF},
}};

static_assert(
    [] {
      for (size_t i = 0; i < kSystemCardArguments.size(); ++i) {
        if (kSystemCardArguments[i].logical != 0x20F8 + i) {
          return false;
        }
      }
      return true;
    }(),
    "the arguments are eight consecutive bytes from $20F8");

} // namespace tarvolex
