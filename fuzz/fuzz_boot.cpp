// Fuzz target of the boot-record reader: the signature, the fields, the mapping and the checks
// of what the record loads (hasBootSignature, parseBootRecord, checkBootRecord), directly and
// through a plain image read by openDisc and readBootRecord.
//
// Input: one control byte, four bytes of track length in records (big-endian), then the first
// bytes of the record (the rest is zero).
//   control bit 0: the signature is written into the record, over the input
//   control bits 1-3: records after the boot record in the image file
// Checks: a record the checks accept loads records that lie in the track, through windows 1-6
// whose banks are RAM, and starts in what it loads or in the record itself; a refusal is one
// error; the file read gives the same answer as the record checked directly with its length.

#include <cstdint>
#include <cstring>
#include <vector>

#include "bootrecord.h"
#include "disc.h"
#include "support.h"

namespace {

using namespace tarvolex;
using namespace tarvolex::fuzz;

// The checks, as the System Card's loading says them.
bool acceptable(const BootRecord &boot, uint64_t trackRecords) {
  const uint32_t entry = bootEntry(boot);
  if (boot.programRecords == 0) {
    return entry >= 0x3000 && entry < 0x3800;
  }
  if (uint64_t{boot.programRecord} + boot.programRecords > trackRecords) {
    return false;
  }
  const uint32_t first = boot.loadAddress;
  const uint32_t last = first + boot.programRecords * 2048u - 1;
  if (first < 0x2000 || last > 0xDFFF) {
    return false;
  }
  const std::array<uint8_t, 8> mpr = bootMapping(boot);
  for (uint32_t a = first; a <= last; ++a) {
    const uint8_t bank = mpr[a >> 13];
    if (!((bank >= 0x68 && bank <= 0x87) || (bank >= 0xF8 && bank <= 0xFB))) {
      return false;
    }
  }
  return (entry >= first && entry <= last) || (entry >= 0x3000 && entry < 0x3800);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  captureMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static InputFile file;
  if (size < 5) {
    return 0;
  }
  const uint8_t control = data[0];
  const uint64_t trackRecords =
      uint64_t{data[1]} << 24 | uint64_t{data[2]} << 16 | uint64_t{data[3]} << 8 | data[4];
  std::vector<uint8_t> record(kRecordSize, 0);
  std::memcpy(record.data(), data + 5, std::min(size - 5, kRecordSize));
  if ((control & 1) != 0) {
    std::memcpy(record.data() + kBootSignatureOffset, kBootSignature.data(),
                kBootSignature.size());
  }

  const bool signed_ = hasBootSignature(record.data(), record.size());
  FUZZ_CHECK(signed_ == ((control & 1) != 0 || std::memcmp(record.data() + 0x20,
                                                           kBootSignature.data(), 74) == 0),
             "signature seen wrongly");
  const BootRecord boot = parseBootRecord(record.data());
  FUZZ_CHECK(boot.name.size() <= kBootNameSize, "a name of %zu bytes", boot.name.size());
  const std::array<uint8_t, 8> mpr = bootMapping(boot);
  FUZZ_CHECK(mpr[0] == 0xFF && mpr[1] == 0xF8 && mpr[7] == 0x00, "fixed registers changed");

  g_Messages.clear();
  const int direct = checkBootRecord(boot, trackRecords, "fuzz");
  FUZZ_CHECK(direct == (acceptable(boot, trackRecords) ? 1 : 0), "checkBootRecord gave %d",
             direct);
  FUZZ_CHECK(g_Messages.errors == (direct == 0 ? 1 : 0), "checkBootRecord gave %d after %d errors",
             direct, g_Messages.errors);

  // The same record as record 1 of an image of 2 to 9 records.
  const uint64_t records = 2 + ((control >> 1) & 7);
  std::vector<uint8_t> image(records * kRecordSize, 0);
  std::memcpy(image.data() + kRecordSize, record.data(), kRecordSize);
  file.assign(image.data(), image.size());
  g_Messages.clear();
  DataTrack track;
  FUZZ_CHECK(openDisc(file.path(), track) == 1, "openDisc failed: %s", g_Messages.last.c_str());
  FUZZ_CHECK(track.records == records, "%lu records, expected %lu",
             static_cast<unsigned long>(track.records), static_cast<unsigned long>(records));
  BootRecord read;
  const int viaFile = readBootRecord(track, read);
  FUZZ_CHECK(g_Messages.errors == (viaFile == 0 ? 1 : 0), "readBootRecord gave %d after %d errors",
             viaFile, g_Messages.errors);
  FUZZ_CHECK(viaFile == (signed_ && acceptable(boot, records) ? 1 : 0), "readBootRecord gave %d",
             viaFile);
  return 0;
}
