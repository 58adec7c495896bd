// Writes workload W1 (see w1image.h) into a directory: game.pce, the image; sections.cfg, one
// code section per 8 KiB bank; labels.cfg, the labels; references.txt, its absolute and
// zero-page operands as a map would prove them (the export reads it beside sections.cfg).
//
//   w1gen <image size in bytes, a multiple of 8 KiB up to 1 MiB> <label count> <output directory>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "w1image.h"

namespace {

bool writeFile(const std::string &path, const std::string &text) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "w1gen: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: w1gen <image size> <label count> <output directory>\n");
    return 1;
  }
  const unsigned long imageSize = std::strtoul(argv[1], nullptr, 0);
  const unsigned long labelCount = std::strtoul(argv[2], nullptr, 0);
  const std::string dir = argv[3];
  if (imageSize == 0 || imageSize % w1::kBankSize != 0 || imageSize > 0x100000) {
    std::fprintf(stderr, "w1gen: the image size must be a multiple of 8 KiB up to 1 MiB\n");
    return 1;
  }
  w1::Workload w;
  if (!w1::makeWorkload(imageSize, labelCount, w)) {
    std::fprintf(stderr, "w1gen: the image has fewer instruction starts than %lu\n", labelCount);
    return 1;
  }

  std::string sections;
  char text[256];
  for (size_t b = 0; b < w.banks.size(); ++b) {
    std::snprintf(text, sizeof(text),
                  "[bank_%02zx]\ntype = code\nbank = %zx\norg = %x\nsize = 2000\n"
                  "filename = bank_%02zx.asm\n\n",
                  b, b, w.banks[b].window << 13, b);
    sections += text;
  }
  std::string labels;
  for (const w1::Label &label : w.labels) {
    std::snprintf(text, sizeof(text), "[%s]\nphysical = %x\nlogical = %x\n\n", label.name.c_str(),
                  label.physical, label.logical);
    labels += text;
  }

  // The references a map of such a program would write: every absolute and zero-page operand,
  // into the hardware page below $2000, RAM at $2000-$3fff, else the bank of the section whose
  // window the address lies in (the bank itself for its own window).
  std::string references = "; references of game.pce (W1)\n";
  std::vector<int> bankOfWindow(8, -1);
  for (size_t b = 0; b < w.banks.size(); ++b) {
    if (bankOfWindow[w.banks[b].window] < 0) {
      bankOfWindow[w.banks[b].window] = static_cast<int>(b);
    }
  }
  static const uint8_t kAbsolute[] = {0xAD, 0xBD, 0xB9, 0xAE, 0xAC, 0x8D, 0x9D, 0x99,
                                      0x8E, 0x8C, 0x9C, 0x6D, 0xCD, 0xEE, 0xCE};
  static const uint8_t kZeroPage[] = {0xA5, 0xB1, 0xB2, 0xA6, 0xA4, 0x85, 0x91, 0x92, 0x86, 0x84,
                                      0x64, 0x65, 0xE5, 0xC5, 0x25, 0x05, 0x06, 0x46, 0xE6, 0xC6};
  for (size_t b = 0; b < w.banks.size(); ++b) {
    const unsigned base = w.banks[b].window << 13;
    for (const w1::Ins &ins : w.banks[b].code) {
      const uint8_t op = ins.bytes[0];
      const unsigned at = base + ins.offset + 1u;
      if (std::find(std::begin(kZeroPage), std::end(kZeroPage), op) != std::end(kZeroPage)) {
        std::snprintf(text, sizeof(text), "%02zx:%04x zp f8:20%02x\n", b, at, ins.bytes[1]);
        references += text;
      } else if (std::find(std::begin(kAbsolute), std::end(kAbsolute), op) !=
                 std::end(kAbsolute)) {
        const unsigned address = ins.bytes[1] | (ins.bytes[2] << 8);
        const unsigned window = address >> 13;
        const int bank = window == w.banks[b].window ? static_cast<int>(b)
                         : address < 0x2000          ? 0xFF
                         : address < 0x4000          ? 0xF8
                                                     : bankOfWindow[window];
        if (bank >= 0) {
          std::snprintf(text, sizeof(text), "%02zx:%04x abs %02x:%04x\n", b, at, bank, address);
          references += text;
        }
      }
    }
  }

  if (!writeFile(dir + "/game.pce", w.image) || !writeFile(dir + "/sections.cfg", sections) ||
      !writeFile(dir + "/labels.cfg", labels) ||
      !writeFile(dir + "/references.txt", references)) {
    return 1;
  }
  return 0;
}
