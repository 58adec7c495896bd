#pragma once
// The project's own PC Engine CD images, for the tests and for trying the CD workflow: a data
// track whose record 0 is our filler, record 1 a boot record and then programs of known code,
// stored as a plain .iso, as a redump-style set of raw 2352-byte sectors with audio tracks, as
// a sheet with an .iso and .wav files, and as a sheet that calls its data track AUDIO.
//
// Each program is a table of lines (the mnemonic as `tarvolex` writes it and the bytes), so
// that a test knows which bytes are code and which instructions a listing must show.
// Header only; nothing in it comes from any real disc.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolex::cdfixture {

constexpr size_t kRecord = 2048;
constexpr size_t kRawSector = 2352;
constexpr size_t kTrackRecords = 8;    // records of every fixture's data track
constexpr size_t kPregapSectors = 150; // two seconds
constexpr size_t kAudioSectors = 150;

/// One line of a program: an instruction (mnemonic as the listing writes it) or, with an
/// empty mnemonic, data.
struct Line {
  std::string_view mnemonic;
  std::vector<uint8_t> bytes;
};

/// A stretch of a program at one logical address, in one bank.
struct Piece {
  uint8_t bank;
  uint16_t logical;
  std::vector<Line> lines;

  size_t size() const {
    size_t n = 0;
    for (const Line &line : lines) {
      n += line.bytes.size();
    }
    return n;
  }
};

/// A disc: the user data of its data track and what the code on it is.
struct Disc {
  std::string name;
  std::vector<uint8_t> data; ///< kTrackRecords records
  /// Where each piece's first byte lies in `data`, beside the piece.
  std::vector<std::pair<size_t, Piece>> pieces;
};

// ---------------------------------------------------------------------------------------
// The boot record.

struct Boot {
  uint32_t record = 2;
  uint8_t records = 2;
  uint16_t load = 0x4000;
  uint16_t execute = 0x4000;
  std::array<uint8_t, 5> mapping{0, 1, 2, 3, 4};
  std::string_view name = "TARVOLEX TEST DISC";
  bool signature = true;
};

inline std::vector<uint8_t> bootRecord(const Boot &boot) {
  std::vector<uint8_t> r(kRecord, 0);
  r[0] = static_cast<uint8_t>(boot.record >> 16);
  r[1] = static_cast<uint8_t>(boot.record >> 8);
  r[2] = static_cast<uint8_t>(boot.record);
  r[3] = boot.records;
  r[4] = static_cast<uint8_t>(boot.load);
  r[5] = static_cast<uint8_t>(boot.load >> 8);
  r[6] = static_cast<uint8_t>(boot.execute);
  r[7] = static_cast<uint8_t>(boot.execute >> 8);
  for (size_t i = 0; i < boot.mapping.size(); ++i) {
    r[8 + i] = boot.mapping[i];
  }
  if (boot.signature) {
    static constexpr std::string_view kSystem{
        "PC Engine CD-ROM SYSTEM\0Copyright HUDSON SOFT / NEC Home Electronics,Ltd.\0", 74};
    for (size_t i = 0; i < kSystem.size(); ++i) {
      r[0x20 + i] = static_cast<uint8_t>(kSystem[i]);
    }
  }
  for (size_t i = 0; i < boot.name.size() && i < 0x16; ++i) {
    r[0x6A + i] = static_cast<uint8_t>(boot.name[i]);
  }
  return r;
}

// ---------------------------------------------------------------------------------------
// The programs. Addresses in the comments; branch displacements count from the next line.

// clang-format off

/// Loaded at $4000 (bank $80 through MPR2): calls the System Card and a routine of its own
/// that copies a table.
inline Piece mainProgram(uint8_t bank) {
  return {bank, 0x4000, {
      {"SEI", {0x78}},                          // $4000 start
      {"CSH", {0xD4}},
      {"CLD", {0xD8}},
      {"LDA", {0xA9, 0x01}},
      {"STA", {0x85, 0xF8}},                    // _al
      {"JSR", {0x20, 0x96, 0xE0}},              // ex_dspon
      {"JSR", {0x20, 0x12, 0x40}},              // copy
      {"JSR", {0x20, 0x7B, 0xE0}},              // $400d loop: ex_vsync
      {"BRA", {0x80, 0xFB}},                    // loop
      {"LDX", {0xA2, 0x00}},                    // $4012 copy
      {"LDA", {0xBD, 0x20, 0x40}},              // $4014 next: table,X
      {"STA", {0x9D, 0x00, 0x22}},
      {"INX", {0xE8}},
      {"CPX", {0xE0, 0x08}},
      {"BNE", {0xD0, 0xF5}},                    // next
      {"RTS", {0x60}},
      {"", {'T', 'A', 'R', 'V', 'O', 'L', 'E', 'X'}}, // $4020 table
  }};
}

/// Runs inside the boot record at $3080 when the record loads nothing.
inline Piece recordProgram() {
  return {0xF8, 0x3080, {
      {"SEI", {0x78}},                          // $3080
      {"JSR", {0x20, 0x96, 0xE0}},              // ex_dspon
      {"BRA", {0x80, 0xFE}},                    // $3084: itself
  }};
}

/// Loaded at $5800 with MPR2 = $85 and MPR3 = $82: the program spans two windows whose banks
/// are not neighbours.
inline Piece splitProgramFirst() {
  return {0x85, 0x5800, {
      {"SEI", {0x78}},                          // $5800 start
      {"JSR", {0x20, 0x10, 0x60}},              // wait, in the next window
      {"BRA", {0x80, 0xFE}},                    // $5804: itself
  }};
}
inline Piece splitProgramSecond() {
  return {0x82, 0x6000, {
      {"", {'s', 'e', 'c', 'o', 'n', 'd', ' ', 'w', 'i', 'n', 'd', 'o', 'w', 0, 0, 0}},
      {"LDA", {0xA9, 0x05}},                    // $6010 wait
      {"JSR", {0x20, 0x7B, 0xE0}},              // $6012 again: ex_vsync
      {"DEC", {0x3A}},
      {"BNE", {0xD0, 0xFA}},                    // again
      {"RTS", {0x60}},
  }};
}

/// Loaded at $4000: reads record 4 into bank $84 through MPR6 with constant arguments, then
/// calls it.
inline Piece overlayLoader() {
  return {0x80, 0x4000, {
      {"SEI", {0x78}},                          // $4000
      {"LDA", {0xA9, 0x00}},
      {"STA", {0x85, 0xFC}},                    // _cl: record, high byte
      {"STA", {0x85, 0xFD}},                    // _ch
      {"LDA", {0xA9, 0x04}},
      {"STA", {0x85, 0xFE}},                    // _dl: record 4
      {"LDA", {0xA9, 0x06}},
      {"STA", {0x85, 0xFF}},                    // _dh: a bank through MPR6
      {"LDA", {0xA9, 0x84}},
      {"STA", {0x85, 0xFA}},                    // _bl: bank $84
      {"LDA", {0xA9, 0x01}},
      {"STA", {0x85, 0xF8}},                    // _al: one record
      {"JSR", {0x20, 0x09, 0xE0}},              // cd_read
      {"JSR", {0x20, 0x00, 0xC0}},              // the overlay
      {"BRA", {0x80, 0xFE}},                    // $401d: itself
  }};
}
inline Piece overlayProgram() {
  return {0x84, 0xC000, {
      {"LDA", {0xA9, 0x02}},                    // $c000
      {"STA", {0x85, 0xF8}},                    // _al
      {"JSR", {0x20, 0xBD, 0xE0}},              // ma_mul8u
      {"RTS", {0x60}},
  }};
}

// clang-format on

inline std::vector<uint8_t> bytesOf(const Piece &piece) {
  std::vector<uint8_t> bytes;
  for (const Line &line : piece.lines) {
    bytes.insert(bytes.end(), line.bytes.begin(), line.bytes.end());
  }
  return bytes;
}

/// Record 0 and the unused records: our own filler text.
inline void fillRecord(std::vector<uint8_t> &data, size_t record) {
  static constexpr std::string_view kFiller = "tarvolex test disc filler. ";
  for (size_t i = 0; i < kRecord; ++i) {
    data[record * kRecord + i] = static_cast<uint8_t>(kFiller[i % kFiller.size()]);
  }
}

inline Disc makeDisc(std::string name, const Boot &boot,
                     std::vector<std::pair<size_t, Piece>> pieces) {
  Disc disc;
  disc.name = std::move(name);
  disc.data.assign(kTrackRecords * kRecord, 0);
  fillRecord(disc.data, 0);
  for (size_t r = 2; r < kTrackRecords; ++r) {
    fillRecord(disc.data, r);
  }
  // The loaded records start out as zeros, the program written over them.
  for (size_t r = boot.record; r < boot.record + boot.records && r < kTrackRecords; ++r) {
    std::fill_n(disc.data.begin() + static_cast<std::ptrdiff_t>(r * kRecord), kRecord, 0);
  }
  const std::vector<uint8_t> record = bootRecord(boot);
  std::copy(record.begin(), record.end(), disc.data.begin() + kRecord);
  for (const auto &[position, piece] : pieces) {
    const std::vector<uint8_t> bytes = bytesOf(piece);
    std::copy(bytes.begin(), bytes.end(),
              disc.data.begin() + static_cast<std::ptrdiff_t>(position));
  }
  disc.pieces = std::move(pieces);
  return disc;
}

/// The boot program at $4000 in bank $80, two records from record 2.
inline Disc mainDisc() { return makeDisc("boot", Boot{}, {{2 * kRecord, mainProgram(0x80)}}); }

/// The data track of `disc` with its boot record replaced by `boot`'s.
inline std::vector<uint8_t> withBootRecord(const Disc &disc, const Boot &boot) {
  std::vector<uint8_t> data = disc.data;
  const std::vector<uint8_t> record = bootRecord(boot);
  std::copy(record.begin(), record.end(), data.begin() + kRecord);
  return data;
}

/// A boot record that loads nothing: the code runs inside it.
inline Disc noLoadDisc() {
  Boot boot;
  boot.record = 0;
  boot.records = 0;
  boot.load = 0;
  boot.execute = 0x0080;
  return makeDisc("noload", boot, {{kRecord + 0x80, recordProgram()}});
}

/// The program loaded at $5800 with MPR2 = $85, MPR3 = $82.
inline Disc banksDisc() {
  Boot boot;
  boot.load = 0x5800;
  boot.execute = 0x5800;
  boot.mapping = {5, 2, 3, 4, 6};
  return makeDisc("banks", boot,
                  {{2 * kRecord, splitProgramFirst()}, {3 * kRecord, splitProgramSecond()}});
}

/// A boot program that reads an overlay with cd_read.
inline Disc overlayDisc() {
  Boot boot;
  boot.records = 1;
  return makeDisc("overlay", boot,
                  {{2 * kRecord, overlayLoader()}, {4 * kRecord, overlayProgram()}});
}

inline std::vector<Disc> allDiscs() {
  return {mainDisc(), noLoadDisc(), banksDisc(), overlayDisc()};
}

// ---------------------------------------------------------------------------------------
// Storing a track.

inline uint8_t bcd(size_t n) { return static_cast<uint8_t>((n / 10) << 4 | (n % 10)); }

/// A raw mode 1 sector at absolute sector `lba` (from the disc's start, after its first two
/// seconds) holding `user` (kRecord bytes). Error-correction bytes stay zero: nothing here
/// checks them.
inline void appendRawSector(std::vector<uint8_t> &out, size_t lba, const uint8_t *user) {
  const size_t start = out.size();
  out.resize(start + kRawSector, 0);
  uint8_t *s = out.data() + start;
  s[0] = 0x00;
  for (size_t i = 1; i <= 10; ++i) {
    s[i] = 0xFF;
  }
  s[11] = 0x00;
  const size_t address = lba + 150;
  s[12] = bcd(address / (75 * 60));
  s[13] = bcd(address / 75 % 60);
  s[14] = bcd(address % 75);
  s[15] = 0x01;
  std::copy(user, user + kRecord, s + 16);
}

/// The data track as raw sectors from absolute sector `lba`, preceded by `pregap` empty data
/// sectors.
inline std::vector<uint8_t> rawTrack(const std::vector<uint8_t> &data, size_t lba, size_t pregap) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> empty(kRecord, 0);
  for (size_t i = 0; i < pregap; ++i) {
    appendRawSector(out, lba + i, empty.data());
  }
  for (size_t r = 0; r * kRecord < data.size(); ++r) {
    appendRawSector(out, lba + pregap + r, data.data() + r * kRecord);
  }
  return out;
}

/// `sectors` sectors of a quiet square wave, 16-bit stereo.
inline std::vector<uint8_t> audioTrack(size_t sectors) {
  std::vector<uint8_t> out(sectors * kRawSector);
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    const int16_t sample = (i / 4 / 50) % 2 ? 0x0400 : -0x0400;
    out[i] = static_cast<uint8_t>(sample & 0xFF);
    out[i + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
  }
  return out;
}

/// The same sound as a .wav file (RIFF, PCM, 44.1 kHz, 16-bit stereo).
inline std::vector<uint8_t> wavFile(size_t sectors) {
  const std::vector<uint8_t> pcm = audioTrack(sectors);
  std::vector<uint8_t> out;
  out.reserve(44 + pcm.size()); // the header's 44 bytes, then the samples
  auto text = [&out](std::string_view s) {
    for (const char c : s) {
      out.push_back(static_cast<uint8_t>(c));
    }
  };
  auto word = [&out](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
      out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
  };
  text("RIFF");
  word(static_cast<uint32_t>(36 + pcm.size()), 4);
  text("WAVEfmt ");
  word(16, 4);
  word(1, 2);         // PCM
  word(2, 2);         // stereo
  word(44100, 4);     // samples per second
  word(44100 * 4, 4); // bytes per second
  word(4, 2);         // bytes per sample frame
  word(16, 2);        // bits per sample
  text("data");
  word(static_cast<uint32_t>(pcm.size()), 4);
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

/// A file of a set: its name in the set's folder and its bytes.
struct SetFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> textBytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

/// The redump-style set of `disc`: a sheet, track 1 audio, track 2 data in raw sectors with a
/// two-second pregap in its file, track 3 a copy of the data track. With `dataAsAudio` the
/// sheet calls the data track AUDIO.
inline std::vector<SetFile> redumpSet(const Disc &disc, bool dataAsAudio = false) {
  const std::string base = disc.name;
  const size_t track2 = kAudioSectors;
  const size_t track3 = track2 + kPregapSectors + disc.data.size() / kRecord;
  std::string sheet;
  sheet += "FILE \"" + base + " (Track 1).bin\" BINARY\n";
  sheet += "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  sheet += "FILE \"" + base + " (Track 2).bin\" BINARY\n";
  sheet += std::string("  TRACK 02 ") + (dataAsAudio ? "AUDIO" : "MODE1/2352") + "\n";
  sheet += "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
  sheet += "FILE \"" + base + " (Track 3).bin\" BINARY\n";
  sheet += "  TRACK 03 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
  return {
      {base + ".cue", textBytes(sheet)},
      {base + " (Track 1).bin", audioTrack(kAudioSectors)},
      {base + " (Track 2).bin", rawTrack(disc.data, track2, kPregapSectors)},
      {base + " (Track 3).bin", rawTrack(disc.data, track3, kPregapSectors)},
  };
}

/// A sheet naming .wav files for the audio tracks and an .iso for the data track.
inline std::vector<SetFile> wavSet(const Disc &disc) {
  const std::string base = disc.name;
  std::string sheet;
  sheet += "REM tarvolex test disc\n";
  sheet += "FILE \"" + base + "-01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  sheet += "FILE \"" + base + "-02.iso\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n";
  sheet += "FILE \"" + base + "-03.wav\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";
  return {
      {base + ".cue", textBytes(sheet)},
      {base + "-01.wav", wavFile(kAudioSectors)},
      {base + "-02.iso", disc.data},
      {base + "-03.wav", wavFile(kAudioSectors / 2)},
  };
}

} // namespace tarvolex::cdfixture
