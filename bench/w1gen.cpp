// Writes workload W1 (see w1image.h) into a directory: game.pce, the image; sections.cfg, one
// code section per 8 KiB bank; labels.cfg, the labels.
//
//   w1gen <image size in bytes, a multiple of 8 KiB up to 1 MiB> <label count> <output directory>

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

  if (!writeFile(dir + "/game.pce", w.image) || !writeFile(dir + "/sections.cfg", sections) ||
      !writeFile(dir + "/labels.cfg", labels)) {
    return 1;
  }
  return 0;
}
