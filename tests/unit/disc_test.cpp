// CD images: the System Card's names, CUE sheets, finding the data track, the boot record and
// extracting the user data, on the project's own discs (tools/cdfixture.h) in every form.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bootrecord.h"
#include "cdfixture.h"
#include "cuesheet.h"
#include "disc.h"
#include "opcodes.h"
#include "systemcard.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace fx = tarvolex::cdfixture;
using namespace tarvolex;

// Reads in binary mode through stream-buffer iterators, so no byte is skipped or translated. A
// path that can't be opened gives an empty vector, not an exception, so a missing output shows up
// as a failed comparison in the caller.
std::vector<uint8_t> readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Writes the files of a set into the scratch directory; returns the first one's path.
std::string writeSet(const test::ScratchDir &dir, const std::vector<fx::SetFile> &files) {
  // The list must not be empty, since front() is read afterwards. Order matters too: the first
  // file is the one handed to openDisc, so a set with a sheet puts the sheet first and the track
  // files it names after it.
  for (const fx::SetFile &file : files) {
    dir.write(file.name, file.bytes);
  }
  return (dir.path() / files.front().name).string();
}

TEST(SystemCard, CallsAndArgumentsByAddress) {
  // Entries lie three bytes apart from $E000: $E009 is the fourth, $E0E4 the last one checked. The
  // four empty names cover an address inside an entry ($E001), the first after the table ($E0E7),
  // the slot just before it ($DFFD) and one far away.
  const struct {
    uint16_t logical;
    std::string_view name;
  } cases[] = {
      {0xE000, "cd_boot"},  {0xE009, "cd_read"},    {0xE07B, "ex_vsync"},   {0xE096, "ex_dspon"},
      {0xE0BD, "ma_mul8u"}, {0xE0DE, "ex_memopen"}, {0xE0E1, "psg_driver"}, {0xE0E4, "ex_colorcmd"},
      {0xE001, ""},         {0xE0E7, ""},           {0xDFFD, ""},           {0x4000, ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(systemCardCallAt(c.logical), c.name) << std::hex << c.logical;
  }
  // First name, sixth name and last address together pin the order and the end of the table, so an
  // inserted or dropped argument shows here.
  EXPECT_EQ(kSystemCardArguments.front().name, "_al");
  EXPECT_EQ(kSystemCardArguments[5].name, "_ch");
  EXPECT_EQ(kSystemCardArguments.back().logical, 0x20FF);
}

// The fixtures' tables must say what the bytes are, or the end-to-end checks check nothing.
TEST(CdFixture, LinesAreTheInstructionsTheySay) {
  for (const fx::Disc &disc : fx::allDiscs()) {
    // Each piece is paired with its offset in the disc's data. The bounds are asserted first
    // because std::equal would otherwise read beyond the end of that data.
    for (const auto &[position, piece] : disc.pieces) {
      const std::vector<uint8_t> bytes = fx::bytesOf(piece);
      ASSERT_LE(position + bytes.size(), disc.data.size());
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), disc.data.begin() + position));
      for (const fx::Line &line : piece.lines) {
        // A line without a mnemonic makes no claim about an instruction, so there is nothing to
        // look up.
        if (line.mnemonic.empty()) {
          continue;
        }
        // The first byte of a line is its opcode and indexes the table directly; the row then has
        // to agree on both the name and the whole instruction length.
        const Opcode &row = pce_opcode[line.bytes[0]];
        std::string name = row.name;
        // Table names may be padded with spaces. For a name of nothing but spaces the search gives
        // npos, and npos + 1 wraps to 0, so the whole string is erased.
        name.erase(name.find_last_not_of(' ') + 1);
        EXPECT_EQ(name, line.mnemonic) << disc.name;
        EXPECT_EQ(row.size, line.bytes.size()) << disc.name << " " << line.mnemonic;
      }
    }
  }
}

TEST(BootRecord, FieldsMappingAndEntry) {
  fx::Boot boot;
  boot.record = 0x012345;
  boot.records = 3;
  boot.load = 0x6000;
  boot.execute = 0x6010;
  // The five values are chosen for the edges of the sum: 0, 7 and 2 stay below $100 when $80 is
  // added, while $E8 and $FF overflow it.
  boot.mapping = {0, 7, 0xE8, 0xFF, 2};
  const std::vector<uint8_t> record = fx::bootRecord(boot);
  // Asserted before parsing, because parseBootRecord gets a bare pointer and no size.
  ASSERT_TRUE(hasBootSignature(record.data(), record.size()));
  const BootRecord parsed = parseBootRecord(record.data());
  EXPECT_EQ(parsed.programRecord, 0x012345u);
  EXPECT_EQ(parsed.programRecords, 3);
  EXPECT_EQ(parsed.loadAddress, 0x6000);
  EXPECT_EQ(parsed.executeAddress, 0x6010);
  EXPECT_EQ(parsed.name, "TARVOLEX TEST DISC");
  EXPECT_EQ(bootEntry(parsed), 0x6010);
  // 8-bit sums: $E8-$FF select system card RAM, $68-$7F.
  const std::array<uint8_t, 8> expected{0xFF, 0xF8, 0x80, 0x87, 0x68, 0x7F, 0x82, 0x00};
  // The five mapping bytes fill slots 2 to 6, each with $80 added in 8 bits: 0 gives $80, 7 gives
  // $87, $E8 gives $168 and so $68, $FF gives $7F, 2 gives $82. Slots 0, 1 and 7 stay at $FF, $F8
  // and $00 whatever the record says.
  EXPECT_EQ(bootMapping(parsed), expected);

  // With no program records to load, the execute address counts from $3000, where the boot record
  // itself lies: $0080 becomes $3080. In the case above, with records to load, $6010 is used as it
  // is.
  fx::Boot none;
  none.records = 0;
  none.execute = 0x0080;
  EXPECT_EQ(bootEntry(parseBootRecord(fx::bootRecord(none).data())), 0x3080);

  // The running sum is the offset the next field must have, so a gap, an overlap or a field out of
  // order fails at the first field it touches, and the final sum must match the declared size.
  size_t covered = 0;
  for (const BootRecordField &field : kBootRecordFields) {
    EXPECT_EQ(field.offset, covered) << field.name;
    covered += field.size;
  }
  EXPECT_EQ(covered, kBootRecordFieldsSize);
}

// Every form a disc comes in gives the same track contents and boot record.
TEST(Disc, EveryFormOfTheFixture) {
  const fx::Disc disc = fx::mainDisc();
  // One file holding audio and data, the data track with a PREGAP (which adds no bytes).
  std::vector<uint8_t> joined = fx::audioTrack(fx::kAudioSectors);
  const std::vector<uint8_t> raw = fx::rawTrack(disc.data, fx::kAudioSectors, 0);
  joined.insert(joined.end(), raw.begin(), raw.end());
  // INDEX 01 at 00:02:00 is sector 2 * 75 = 150 of the file, right behind the audio. The PREGAP is
  // another 150 sectors that exist only on the disc; counting them would put the data track at
  // 300.
  const std::string joinedSheet = "FILE \"one.bin\" BINARY\n"
                                  "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                  "  TRACK 02 MODE1/2352\n    PREGAP 00:02:00\n"
                                  "    INDEX 01 00:02:00\n";
  // The expected place is a sector within the track's own file: the redump form stores the pregap
  // in front of the data, so its first sector is kPregapSectors, while the separate ISO starts at
  // 0. Track 2 is still expected when the sheet calls the data audio, so the label alone can't
  // decide.
  const struct {
    const char *form;
    std::vector<fx::SetFile> files;
    int track;
    uint32_t sectorSize;
    uint64_t firstSector;
  } cases[] = {
      {"iso", {{"boot.iso", disc.data}}, 1, 2048, 0},
      {"raw bin", {{"boot.bin", raw}}, 1, 2352, 0},
      {"redump", fx::redumpSet(disc), 2, 2352, fx::kPregapSectors},
      {"wav and iso", fx::wavSet(disc), 2, 2048, 0},
      {"data called audio", fx::redumpSet(disc, true), 2, 2352, fx::kPregapSectors},
      {"one file",
       {{"one.cue", fx::textBytes(joinedSheet)}, {"one.bin", joined}},
       2,
       2352,
       fx::kAudioSectors},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.form);
    // A fresh directory and recorder for each form keep files and messages of one case out of the
    // next.
    test::ScratchDir dir;
    test::MessageRecorder messages;
    const std::string image = writeSet(dir, c.files);
    DataTrack track;
    ASSERT_EQ(openDisc(image, track), 1) << ::testing::PrintToString(messages.texts());
    EXPECT_EQ(track.track, c.track);
    EXPECT_EQ(track.sectorSize, c.sectorSize);
    EXPECT_EQ(track.firstSector, c.firstSector);
    EXPECT_EQ(track.records, fx::kTrackRecords);
    // Only 2048-byte sectors are user data and nothing else; 2352-byte sectors wrap it in sync,
    // header and error correction.
    EXPECT_EQ(holdsPlainRecords(track), c.sectorSize == 2048);

    BootRecord boot;
    ASSERT_EQ(readBootRecord(track, boot), 1);
    EXPECT_EQ(boot.programRecord, 2u);
    EXPECT_EQ(boot.programRecords, 2);
    EXPECT_EQ(boot.loadAddress, 0x4000);

    const std::string out = (dir.path() / "data.iso").string();
    ASSERT_EQ(writeUserData(track, out), 1);
    // Byte equality with the source data shows that pregap, audio and sector framing are all left
    // out, whichever form was read.
    EXPECT_EQ(readAll(out), disc.data);
    EXPECT_TRUE(messages.reported().empty());
  }
}

TEST(Disc, WritingLeavesOnlyTheFinishedFile) {
  test::ScratchDir dir;
  test::MessageRecorder messages;
  const std::string image = writeSet(dir, fx::redumpSet(fx::mainDisc()));
  DataTrack track;
  ASSERT_EQ(openDisc(image, track), 1);
  fs::create_directory(dir.path() / "out");
  // An existing file at the target makes this a replacement, not just a creation.
  dir.write("out/data.iso", std::string("an older file"));
  ASSERT_EQ(writeUserData(track, (dir.path() / "out/data.iso").string()), 1);
  // One directory entry means the old file was replaced and no temporary file stayed beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), fs::directory_iterator()), 1);

  // The parent directory doesn't exist. Writing must fail with one error and must not create the
  // directory. The count of one also shows that the successful write above reported nothing.
  EXPECT_EQ(writeUserData(track, (dir.path() / "missing/data.iso").string()), 0);
  ASSERT_EQ(messages.reported().size(), 1u);
  EXPECT_NE(messages.reported()[0].text.find("cannot create"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// Each bad image gives exactly one error that names the cause.
TEST(Disc, BadImagesGiveOneClearError) {
  const fx::Disc disc = fx::mainDisc();
  const auto withBoot = [&disc](const fx::Boot &boot) { return fx::withBootRecord(disc, boot); };
  fx::Boot unsigned_;
  unsigned_.signature = false;
  fx::Boot pastTrack;
  // The track has records 0 to 7, so the start itself is still valid; it is start plus count that
  // passes the end.
  pastTrack.record = 7;
  fx::Boot noRAM;
  // The first byte maps to $10 + $80 = $90, the bank the expected message names.
  noRAM.mapping = {0x10, 1, 2, 3, 4};
  fx::Boot elsewhere;
  elsewhere.execute = 0x9000;
  fx::Boot outsideRecord;
  outsideRecord.records = 0;
  // A record is 2048 ($800) bytes, so offset $0900 lies beyond it. With no program records, the
  // boot record is all there is to run.
  outsideRecord.execute = 0x0900;
  std::vector<uint8_t> garbage(5000);
  for (size_t i = 0; i < garbage.size(); ++i) {
    // A fixed formula keeps failures repeatable, and the shifted term changes every 32 bytes so
    // that the pattern doesn't simply repeat every 256. At 5000 bytes the data is a whole number
    // of neither 2048- nor 2352-byte sectors.
    garbage[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
  }
  const std::vector<uint8_t> raw = fx::rawTrack(disc.data, 0, 0);

  // Times in the sheets are minutes, seconds and frames at 75 frames a second. 00:10:00 is sector
  // 750, far beyond the short raw file, and 00:01:02 is sector 77, which lies after 00:00:05,
  // sector 5.
  const struct {
    const char *what;
    std::vector<fx::SetFile> files;
    std::string expected; // part of the one message
  } cases[] = {
      {"sheet naming a missing file",
       {{"a.cue", fx::textBytes("FILE \"gone.bin\" BINARY\n TRACK 01 MODE1/2352\n"
                                "  INDEX 01 00:00:00\n")}},
       "a.cue, track 1: cannot open "},
      {"track shorter than its records",
       {{"a.cue", fx::textBytes("FILE \"a.bin\" BINARY\n TRACK 01 MODE1/2352\n"
                                "  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:10:00\n")},
        {"a.bin", raw}},
       "the track is shorter than its records: "},
      {"tracks out of order in one file",
       {{"a.cue", fx::textBytes("FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:01:02\n"
                                " TRACK 02 MODE1/2352\n  INDEX 01 00:00:05\n")},
        {"a.bin", raw}},
       "a.cue: track 2 begins before track 1 in a.bin"},
      {"file ending before its track",
       {{"a.cue", fx::textBytes("FILE \"a.bin\" BINARY\n TRACK 01 MODE1/2352\n"
                                "  INDEX 01 00:10:00\n")},
        {"a.bin", raw}},
       "the sheet calls it MODE1/2352, but the file ends before the track's first sector"},
      {"data track without sync",
       {{"a.cue", fx::textBytes("FILE \"a.bin\" BINARY\n TRACK 01 MODE1/2352\n"
                                "  INDEX 01 00:00:00\n")},
        {"a.bin", fx::audioTrack(20)}},
       "its first sector has no sync pattern"},
      {"no data track",
       {{"a.cue", fx::textBytes("FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n")},
        {"a.bin", fx::audioTrack(20)}},
       "a.cue: not a PC Engine CD: none of its 1 tracks is a data track"},
      {"garbage sheet", {{"a.cue", garbage}}, "a.cue: not a CUE sheet: "},
      {"sheet without tracks",
       {{"a.cue", fx::textBytes("REM nothing here\n")}},
       "a.cue: not a CUE sheet: syntax error"},
      {"text that is no sheet",
       {{"a.cue", fx::textBytes("hello\n")}},
       "a.cue: not a CUE sheet: bad character 'h'"},
      {"garbage image", {{"a.bin", garbage}}, "not a PC Engine CD: "},
      {"empty image", {{"a.iso", {}}}, "holds 0 whole records"},
      {"no signature", {{"a.iso", withBoot(unsigned_)}}, "not a PC Engine CD: "},
      {"no signature on a sheet's track",
       [&] {
         // Works on a copy, since the shared disc is used by other cases, and sends the unsigned
         // record through a sheet as well as through the plain image above.
         fx::Disc copy = disc;
         copy.data = withBoot(unsigned_);
         return fx::redumpSet(copy);
       }(),
       "not a PC Engine CD: "},
      {"boot record pointing past the track",
       {{"a.iso", withBoot(pastTrack)}},
       "past the end of the data track (8 records)"},
      {"loading where there is no RAM", {{"a.iso", withBoot(noRAM)}}, "bank $90"},
      {"starting outside what is loaded",
       {{"a.iso", withBoot(elsewhere)}},
       "execute address $9000"},
      {"starting outside the record", {{"a.iso", withBoot(outsideRecord)}}, "outside the record"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir dir;
    test::MessageRecorder messages;
    const std::string image = writeSet(dir, c.files);
    ::testing::internal::CaptureStderr();
    DataTrack track;
    BootRecord boot;
    // The && stops after a failed open, so the boot record is never read from a track that wasn't
    // filled in, and a second error can't follow the first.
    const int result = openDisc(image, track) && readBootRecord(track, boot);
    // Nothing of the sheet reader's own reaches standard error.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, 0);
    ASSERT_EQ(messages.reported().size(), 1u) << ::testing::PrintToString(messages.texts());
    EXPECT_EQ(messages.reported()[0].type, MESSAGE_TYPE_ERROR);
    EXPECT_NE(messages.reported()[0].text.find(c.expected), std::string::npos)
        << messages.reported()[0].text;
    EXPECT_NE(messages.reported()[0].text.find(fs::path(image).filename().string()),
              std::string::npos)
        << "names the image";
  }
}

// What is no file to read at positions is refused before it is opened (a pipe would wait).
TEST(Disc, ImagesThatAreNoRegularFiles) {
  test::ScratchDir dir;
  fs::create_directory(dir.path() / "folder.iso");
  // Both pipes must really exist: without them the cases below would meet a missing file instead
  // of a pipe.
  ASSERT_EQ(mkfifo((dir.path() / "pipe.iso").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir.path() / "sheet.cue").c_str(), 0600), 0);
  dir.write("pipe.cue", std::string("FILE \"pipe.iso\" BINARY\n TRACK 01 MODE1/2048\n"
                                    "  INDEX 01 00:00:00\n"));
  // The pipes are tried in three roles: as the image itself, as the track file named by an
  // ordinary sheet, and as the sheet. Only the text of the message tells these refusals apart.
  const struct {
    const char *image;
    const char *expected;
  } cases[] = {
      {"missing.iso", "missing.iso: No such file or directory"},
      {"folder.iso", "folder.iso: Is a directory"},
      {"pipe.iso", "pipe.iso: not a regular file"},
      {"pipe.cue", "pipe.cue, track 1: cannot open "},
      {"folder.iso/x.cue", "x.cue: cannot open the CUE sheet: No such file"},
      {"sheet.cue", "sheet.cue: cannot open the CUE sheet: not a regular file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.image);
    test::MessageRecorder messages;
    DataTrack track;
    EXPECT_EQ(openDisc((dir.path() / c.image).string(), track), 0);
    ASSERT_EQ(messages.reported().size(), 1u);
    EXPECT_NE(messages.reported()[0].text.find(c.expected), std::string::npos)
        << messages.reported()[0].text;
  }
}

TEST(CueSheet, TracksModesAndPlaces) {
  test::MessageRecorder messages;
  CueSheet sheet;
  // The parser gets the text itself; the sheet's path serves to resolve file names and need not
  // exist on disk. The directory "sheets" is put before the relative name, while the absolute one
  // is kept.
  ASSERT_EQ(parseCueSheet("FILE \"d/x y.bin\" BINARY\n"
                          "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                          "  TRACK 02 MODE1/2352\n    INDEX 00 00:10:00\n    INDEX 01 00:12:00\n"
                          "  TRACK 03 MODE1/2048\n    INDEX 01 01:00:05\n"
                          "FILE \"/abs/z.bin\" BINARY\n  TRACK 04 MODE2/2352\n"
                          "    INDEX 01 00:00:00\n",
                          "sheets/s.cue", sheet),
            1);
  ASSERT_EQ(sheet.tracks.size(), 4u);
  // Start and length count sectors. Track 1 ends at the next track's INDEX 00 (750), not its INDEX
  // 01, while track 2 starts at its own INDEX 01: 12 * 75 = 900. It runs to 60 * 75 + 5 = 4505,
  // giving 3605. The last track in a file has length -1, as the sheet alone can't tell where the
  // file ends.
  const struct {
    std::string path;
    CueTrackMode mode;
    int64_t start;
    int64_t length;
  } expected[] = {
      {"sheets/d/x y.bin", CueTrackMode::Audio, 0, 750},
      {"sheets/d/x y.bin", CueTrackMode::Mode1Raw, 900, 3605},
      {"sheets/d/x y.bin", CueTrackMode::Mode1, 4505, -1},
      {"/abs/z.bin", CueTrackMode::Other, 0, -1},
  };
  for (size_t i = 0; i < sheet.tracks.size(); ++i) {
    EXPECT_EQ(sheet.tracks[i].number, static_cast<int>(i + 1));
    EXPECT_EQ(sheet.tracks[i].path, expected[i].path);
    EXPECT_EQ(sheet.tracks[i].mode, expected[i].mode);
    EXPECT_EQ(sheet.tracks[i].start, expected[i].start);
    EXPECT_EQ(sheet.tracks[i].length, expected[i].length) << i;
  }
  EXPECT_EQ(cueSectorSize(CueTrackMode::Mode1), 2048u);
  EXPECT_EQ(cueSectorSize(CueTrackMode::Audio), 2352u);
  EXPECT_TRUE(messages.reported().empty());
}

} // namespace
