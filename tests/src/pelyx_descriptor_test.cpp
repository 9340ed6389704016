// Reading, writing, releasing and printing dataset descriptors.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pelyx_hook_recorder.h"
#include "pelyx_internal.h"
#include "pelyx_test_support.h"

namespace {

// maxh 8, blocks of 16 samples, 16 blocks in one file.
const std::string kHeader =
    "(version)\n6\n"
    "(box)\n0 15 0 15 0 0 0 0 0 0\n"
    "(fields)\nf 1*uint8\n"
    "(bits)\nP01010101\n"
    "(bitsperblock)\n4\n"
    "(blocksperfile)\n16\n"
    "(filename_template)\nd/%02x.bin\n";

// kHeader with the value line after keyword replaced, or keyword and value appended.
std::string With(const std::string& keyword, const std::string& value,
                 const std::string& header = kHeader) {
  // The line end is part of the search, so the keyword counts only where it closes its line. The
  // first hit is the one replaced; a second occurrence further down stays.
  const size_t at = header.find(keyword + "\n");
  // An appended pair lands after all of kHeader, so the value is the last line the reader sees and
  // turns up in "last line" messages.
  if (at == std::string::npos) return header + keyword + "\n" + value + "\n";
  const size_t start = at + keyword.size() + 1;
  // The search starts at the value itself, so the rest still begins with the old line end. A value
  // is therefore passed without a final line end, and may itself hold several lines, as the
  // multi-line field lists do.
  return header.substr(0, start) + value + header.substr(header.find('\n', start));
}

// kHeader without keyword and its value line.
std::string Without(const std::string& keyword, const std::string& header = kHeader) {
  // The keyword must be present and must have a value line, since the result of the search is used
  // unchecked.
  const size_t at = header.find(keyword + "\n");
  const size_t end = header.find('\n', at + keyword.size() + 1);
  // Skipping one past the line end removes the value line whole, so no empty line is left in its
  // place.
  return header.substr(0, at) + header.substr(end + 1);
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; i++) out += text;
  return out;
}

// Opens a header held in memory. The text is copied into a writable buffer that dies with this
// call, so whatever the tests read from the descriptor later must not point into it. The path does
// not have to exist; it only gives the descriptor its path and the directory for relative
// templates.
PelyxFile* OpenText(const std::string& text, const char* path = "/data/t.idx") {
  std::vector<char> buffer(text.begin(), text.end());
  // The vector is built from the characters alone, so the terminating zero has to be added by
  // hand.
  buffer.push_back(0);
  return PelyxOpenFromBuffer(path, buffer.data());
}

// Binary mode keeps every line end as stored, which the byte-for-byte comparison of a saved header
// needs. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete when the next call opens it. Binary mode keeps "\r\n" and the byte offsets
  // that the embedded data tests count.
  std::ofstream(path, std::ios::binary) << text;
}

// Takes from and to for one axis after the other and leaves the axes not given at 0 to 0. {0, 15,
// 0, 2} gives p1 = 0,0,0,0,0 and p2 = 15,2,0,0,0. A point has five axes, so more than ten numbers
// would run past it.
PelyxBox Box(std::vector<int> ranges) {
  PelyxBox box = {PelyxCreatePoint(0), PelyxCreatePoint(0)};
  for (size_t a = 0; a < ranges.size() / 2; a++) {
    box.p1[a] = ranges[2 * a];
    box.p2[a] = ranges[2 * a + 1];
  }
  return box;
}

// Every value of the descriptor that a header carries or that the validation derives.
void ExpectSameDescriptor(const PelyxFile* a, const PelyxFile* b) {
  // Path and bound are left out on purpose: callers compare descriptors that were opened from
  // different paths, and a saved header does not bring the bound back.
  EXPECT_EQ(a->version, b->version);
  EXPECT_TRUE(PelyxBoxEquals(a->box, b->box));
  EXPECT_EQ(a->maxh, b->maxh);
  EXPECT_STREQ(a->bitmask_pattern, b->bitmask_pattern);
  // The entries after the leading P are axis numbers, and axis 0 is a zero byte. A string
  // comparison would stop at the first such entry, so the whole array is compared.
  EXPECT_EQ(0, memcmp(a->bitmask, b->bitmask, sizeof(a->bitmask)));
  EXPECT_EQ(a->bitsperblock, b->bitsperblock);
  EXPECT_STREQ(a->filename_template, b->filename_template);
  EXPECT_EQ(a->blocksperfile, b->blocksperfile);
  EXPECT_EQ(a->samplesperblock, b->samplesperblock);
  EXPECT_EQ(a->header_offset, b->header_offset);
  EXPECT_EQ(a->time_from, b->time_from);
  EXPECT_EQ(a->time_to, b->time_to);
  EXPECT_STREQ(a->time_template, b->time_template);
  EXPECT_EQ(a->interleave, b->interleave);
  EXPECT_EQ(a->max_blockdim, b->max_blockdim);
  EXPECT_EQ(a->max_bitfielddim, b->max_bitfielddim);
  // Ends the function on a mismatch, because the loop below indexes both field arrays with the
  // count of a. It returns only from this helper, so the calling test still goes on to destroy its
  // descriptors.
  ASSERT_EQ(a->nfields, b->nfields);
  for (int i = 0; i < a->nfields; i++) {
    const PelyxField& f = a->fields[i];
    const PelyxField& g = b->fields[i];
    // The owner is a back pointer, so each field must name its own descriptor; comparing the two
    // owners with each other would be wrong.
    EXPECT_EQ(f.owner, a);
    EXPECT_EQ(g.owner, b);
    EXPECT_STREQ(f.name, g.name);
    EXPECT_STREQ(f.dtype_name, g.dtype_name);
    EXPECT_EQ(f.ndtype, g.ndtype);
    EXPECT_EQ(f.dtype, g.dtype);
    EXPECT_STREQ(f.options, g.options);
    EXPECT_EQ(f.blockdim, g.blockdim);
    EXPECT_EQ(f.bitfielddim, g.bitfielddim);
    EXPECT_EQ(f.bitfield, g.bitfield);
    EXPECT_STREQ(f.compression, g.compression);
    EXPECT_EQ(f.Min, g.Min);
    EXPECT_EQ(f.Max, g.Max);
  }
}

// ---------------------------------------------------------------- lines and fields

TEST(GetLine, CutsLinesAtAnyRunOfLineEndsAndTrimsThem) {
  // A run of line ends counts as one cut, so "\r\n\r\n" and "\n\n" yield no empty lines. The line
  // holding a single blank is different: it stands between two line ends, is trimmed to nothing
  // and comes back as "".
  char text[] = "  a b \r\n\r\n\tc\n\n \nd";
  char* cursor = text;
  std::vector<std::string> lines;
  while (char* line = GetLine(&cursor)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a b", "c", "", "d"}));
  // The cursor must stop on the terminating zero, which is what makes the next call return null.
  // The length is taken from a second literal, not from text, which has been cut up by then.
  EXPECT_EQ(cursor, text + strlen("  a b \r\n\r\n\tc\n\n \nd"));
}

TEST(ParseFields, ReadsNameCountTypeAndOptionsOfEveryPiece) {
  struct Row {
    const char* text;
    std::vector<std::vector<std::string>> fields;  // name, ndtype, dtype_name, options
  };
  // A plus sign separates pieces, and empty pieces at either end are dropped. A type without a
  // count means one component, so "float32" gives ndtype 1. Tabs separate like blanks, and the
  // options are the trimmed rest of the piece, kept as one string.
  const Row rows[] = {
      {"myfield 1*uint8 compressed bitfield", {{"myfield", "1", "uint8", "compressed bitfield"}}},
      {"temp float32", {{"temp", "1", "float32", ""}}},
      {" a 1*uint8 + b 3*float32 bitfield",
       {{"a", "1", "uint8", ""}, {"b", "3", "float32", "bitfield"}}},
      {"+ a\t2*int16\t min 3 + ", {{"a", "2", "int16", "min 3"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Only the address of this empty descriptor matters: the fields must point back to it.
    PelyxFile owner = {};
    PelyxField* fields = nullptr;
    ASSERT_EQ(ParseFields(&owner, row.text, &fields), (int)row.fields.size());
    for (size_t i = 0; i < row.fields.size(); i++) {
      EXPECT_EQ(fields[i].owner, &owner);
      EXPECT_EQ(fields[i].name, row.fields[i][0]);
      EXPECT_EQ(fields[i].ndtype, std::stoi(row.fields[i][1]));
      EXPECT_EQ(fields[i].dtype_name, row.fields[i][2]);
      EXPECT_EQ(fields[i].dtype, PelyxDType(row.fields[i][2].c_str()));
      EXPECT_EQ(fields[i].options, row.fields[i][3]);
    }
    // The caller owns the array that ParseFields hands out, and one release covers all the fields.
    PelyxDefaultFree(__FILE__, __LINE__, fields);
  }
}

TEST(ParseFields, RefusesBadPiecesAndLeavesNothingAllocated) {
  // The refusals cover a list without pieces, a zero, missing, non-numeric or too large count, an
  // unknown or missing type, a type name that is too long, and options that are too long. In the
  // last two rows a good field comes first, so one bad piece must refuse the whole list and
  // release what the first one took.
  const std::string rows[] = {
      "",
      " + + ",
      "temp 0*float32",
      "temp 2*float",
      "temp",
      "temp *uint8",
      "temp x*uint8",
      "temp 99999999999*uint8",
      "temp 1*uint8uint8uint8uint8",
      "a 1*uint8 + temp",
      "a 1*uint8 " + std::string(120, 'x'),
  };
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    // Made anew for each row, so a leak is charged to the text that caused it.
    AllocationTracker tracker;
    PelyxFile owner = {};
    PelyxField* fields = nullptr;
    EXPECT_EQ(ParseFields(&owner, text.c_str(), &fields), 0);
    EXPECT_EQ(fields, nullptr);
    EXPECT_EQ(tracker.live(), 0u);
  }
}

// ---------------------------------------------------------------- opening

TEST(PelyxOpen, DerivesTheValuesOfAPlainHeader) {
  // The pattern has eight digits after the P, hence maxh 8, which matches the 16 x 16 box of 2^8
  // samples. Four bits per block give 2^4 = 16 samples, and at one byte per sample a blockdim of
  // 16 bytes.
  PelyxFile* file = OpenText(kHeader);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->version, 6);
  EXPECT_STREQ(file->path, "/data/t.idx");
  EXPECT_TRUE(PelyxBoxEquals(file->box, Box({0, 15, 0, 15})));
  EXPECT_TRUE(PelyxBoxEquals(file->bound, file->box));
  EXPECT_EQ(file->maxh, 8);
  // The P keeps index 0, so the axis of level h stands at index h: level 1 splits axis 0 and level
  // 8 axis 1.
  EXPECT_EQ(file->bitmask[0], 'P');
  EXPECT_EQ(file->bitmask[1], 0);
  EXPECT_EQ(file->bitmask[8], 1);
  EXPECT_EQ(file->samplesperblock, 16);
  EXPECT_EQ(file->blocksperfile, 16);
  EXPECT_EQ(file->header_offset, 0);
  EXPECT_STREQ(file->filename_template, "d/%02x.bin");
  ASSERT_EQ(file->nfields, 1);
  EXPECT_EQ(file->fields[0].blockdim, 16);
  EXPECT_EQ(file->fields[0].bitfielddim, 0);
  EXPECT_EQ(file->max_blockdim, 16);
  PelyxDestroy(file);
}

TEST(PelyxOpen, AppliesFieldOptions) {
  struct Row {
    std::string fields, bits;
    int bitsperblock;
    const char* compression;
    int bitfield, blockdim, bitfielddim;
    double min, max;
  };
  const std::string bits16 = "P0101010101010101";
  // The blockdim is samples times components times type bits, divided by 8: 2^16 * 32 / 8 = 262144
  // for the float row, and 8 * 3 * 5 / 8 = 15 for three uint5. A bitfield takes one bit per
  // sample, so 65536 / 8 = 8192. A bare "compressed" means zip, while "compressed()" means no
  // codec. The word "maximum" is not taken for "max", so that row keeps a max of 0.
  const Row rows[] = {
      {"myfield 1*uint8 compressed bitfield", "P01010101", 4, "zip", 1, 16, 2, 0, 0},
      {"f 1*uint8 compressed(jpg) min 0 max 255", "P01010101", 4, "jpg", 0, 16, 0, 0, 255},
      {"f 1*uint8 min -1.5 maximum", "P01010101", 4, "", 0, 16, 0, -1.5, 0},
      {"f 1*float32 bitfield compressed(exr)", bits16, 16, "exr", 1, 262144, 8192, 0, 0},
      {"f 1*uint1", "P01010101", 3, "", 0, 1, 0, 0, 0},
      {"f 3*uint5 compressed()", "P01010101", 3, "", 0, 15, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fields);
    std::string text = With("(fields)", row.fields);
    // Each call takes the text of the one before as its header, so the replacements add up. The
    // pattern and the block size change together because bitsperblock may not exceed the number of
    // levels.
    text = With("(bits)", row.bits, text);
    text = With("(bitsperblock)", std::to_string(row.bitsperblock), text);
    PelyxFile* file = OpenText(text);
    ASSERT_NE(file, nullptr);
    const PelyxField& f = file->fields[0];
    EXPECT_STREQ(f.compression, row.compression);
    EXPECT_EQ(f.bitfield, row.bitfield);
    EXPECT_EQ(f.blockdim, row.blockdim);
    EXPECT_EQ(f.bitfielddim, row.bitfielddim);
    EXPECT_EQ(f.Min, row.min);
    EXPECT_EQ(f.Max, row.max);
    // With a single field the maxima of the file are simply the sizes of that field.
    EXPECT_EQ(file->max_blockdim, row.blockdim);
    EXPECT_EQ(file->max_bitfielddim, row.bitfielddim);
    PelyxDestroy(file);
  }
}

TEST(PelyxOpen, AFieldListOnOneLineOrOverSeveralGivesTheSameFields) {
  PelyxFile* one = OpenText(With("(fields)", "a 1*uint8 + b 3*float32 bitfield"));
  // The list runs on until the next keyword, so even a line that starts with an option, not a plus
  // sign, belongs to the field before it.
  PelyxFile* three = OpenText(With("(fields)", "a 1*uint8\n+ b 3*float32\nbitfield"));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(three, nullptr);
  ASSERT_EQ(one->nfields, 2);
  EXPECT_STREQ(one->fields[1].name, "b");
  EXPECT_STREQ(one->fields[1].options, "bitfield");
  ExpectSameDescriptor(one, three);
  PelyxDestroy(one);
  PelyxDestroy(three);
}

TEST(PelyxOpen, LineEndsBlanksCommentsAndEmptyLinesDoNotChangeTheDescriptor) {
  const std::string plain = With("(fields)", "a 1*uint8 + b 3*float32 bitfield");
  // Mixes what the reader has to skip: comments before, between and after the entries, blanks
  // around keywords and values, lines of blanks only, and "\r\n" line ends. The plain text above
  // uses "\n" throughout.
  const std::string decorated =
      "# dataset\r\n\r\n"
      "  (version)  \r\n 6 \r\n"
      "\r\n# the domain\r\n"
      "(box)\r\n\t0 15 0 15 0 0 0 0 0 0\t\r\n"
      "(fields)\r\n  a 1*uint8\r\n  + b 3*float32\r\n  bitfield  \r\n"
      "(bits)\r\nP01010101\r\n"
      "   \r\n(bitsperblock)\r\n4\r\n"
      "(blocksperfile)\r\n16\r\n\r\n\r\n"
      "(filename_template)\r\n   d/%02x.bin   \r\n"
      "# end\r\n";
  PelyxFile* a = OpenText(plain);
  PelyxFile* b = OpenText(decorated);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ExpectSameDescriptor(a, b);
  PelyxDestroy(a);
  PelyxDestroy(b);
}

TEST(PelyxOpen, AKeywordGivenTwiceTakesItsLaterValue) {
  // The second field list replaces the first instead of extending it, so one field named g is
  // left. Five bits per block still fit the eight levels of the pattern.
  std::string text = kHeader + "(bitsperblock)\n5\n(fields)\ng 2*int16\n";
  PelyxFile* file = OpenText(text);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->bitsperblock, 5);
  ASSERT_EQ(file->nfields, 1);
  EXPECT_STREQ(file->fields[0].name, "g");
  PelyxDestroy(file);
}

TEST(PelyxOpen, DefaultsTheBoundToTheBox) {
  // A bound of ten zeros counts as not given and falls back to the box. Four numbers are enough
  // for a bound; the other three axes stay at 0 to 0.
  const std::pair<std::string, PelyxBox> rows[] = {
      {kHeader, Box({0, 15, 0, 15})},
      {With("(bound)", "0 0 0 0 0 0 0 0 0 0"), Box({0, 15, 0, 15})},
      {With("(bound)", "0 1 0 2"), Box({0, 1, 0, 2})},
  };
  for (const auto& [text, bound] : rows) {
    PelyxFile* file = OpenText(text);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(PelyxBoxEquals(file->bound, bound));
    PelyxDestroy(file);
  }
}

TEST(PelyxOpen, ChecksTemplatesByVersion) {
  struct Row {
    const char* version;
    const char* templ;
  };
  // Version 6 wants hexadecimal conversions with a zero and a one-digit width, and allows several
  // of them. Version 5 also takes widths such as %4x and %010x, and even %s. Versions 4 and below
  // take one int conversion with its usual flags, width and precision, where %% does not count as
  // a conversion. Width and precision may go up to 1023; the refused rows further down start at
  // 1024.
  const Row accepted[] = {
      {"6", "d/%04x.bin"}, {"6", "d/%01X/%02x.bin"}, {"5", "d/%4x.bin"},   {"5", "d/%010x.bin"},
      {"5", "d/%s.bin"},   {"4", "d/%04x.bin"},      {"4", "d/%%%d.bin"},  {"3", "d/%-8u.bin"},
      {"2", "d/%o"},       {"1", "d/%#X"},           {"1", "d/%+.3i.bin"}, {"0", "d/% 5d"},
      {"1", "d/%1023d"},   {"2", "d/%-1023.1023x"},
  };
  for (const Row& row : accepted) {
    SCOPED_TRACE(std::string(row.version) + " " + row.templ);
    PelyxFile* file =
        OpenText(With("(filename_template)", row.templ, With("(version)", row.version)));
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->filename_template, row.templ);
    PelyxDestroy(file);
  }
}

TEST(PelyxOpen, AcceptsTimeTemplatesWithOneIntConversion) {
  // The value line holds the first step, the last step and the template. The steps may be
  // negative, and the template needs exactly one int conversion, so the %% in the second one is
  // passed over.
  for (const char* templ : {"t%04d/", "%%t%u", "%x"}) {
    SCOPED_TRACE(templ);
    PelyxFile* file = OpenText(With("(time)", std::string("-2 9 ") + templ));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->time_from, -2);
    EXPECT_EQ(file->time_to, 9);
    EXPECT_STREQ(file->time_template, templ);
    PelyxDestroy(file);
  }
}

TEST(PelyxOpen, ResolvesTemplatesAgainstTheHeaderDirectory) {
  struct Row {
    const char* path;
    const char* templ;
    const char* resolved;
  };
  // A leading dot stands for the directory of the header, so "./a/%04x.bin" beside /data/a.idx
  // becomes "/data" plus "/a/%04x.bin". The separator after the dot is kept as written, slash or
  // backslash, and either kind ends the directory part of the header path. A header path without a
  // directory leaves the template unchanged, and so does a template starting with a slash.
  const Row rows[] = {
      {"/data/a.idx", "./a/%04x.bin", "/data/a/%04x.bin"},
      {"/data/a.idx", ".\\a\\%04x.bin", "/data/a\\%04x.bin"},
      {"a.idx", "./a/%04x.bin", "./a/%04x.bin"},
      {"/data/a.idx", "../x/%04x.bin", "/data/./x/%04x.bin"},
      {"/data/a.idx", "/abs/%04x.bin", "/abs/%04x.bin"},
      {"c:\\data\\a.idx", "./a/%04x.bin", "c:\\data/a/%04x.bin"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " " + row.templ);
    PelyxFile* file = OpenText(With("(filename_template)", row.templ), row.path);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->filename_template, row.resolved);
    PelyxDestroy(file);
  }
}

TEST(PelyxOpen, EmbeddedDataStartAfterTheDatablocksLine) {
  ScratchDir dir;
  const std::string path = dir.file("e.idx");
  // Without a template the blocks live in the header file itself, which the (datablocks) line has
  // to announce. The line ends in "\r\n" to check that the offset lies behind both bytes.
  const std::string text =
      Without("(filename_template)", With("(bits)", "P0101010101010101010101")) +
      "(datablocks)\r\n";
  // The text stops right after (datablocks), so the file size is exactly the offset at which the
  // blocks would begin.
  WriteFile(path, With("(bitsperblock)", "16", text));
  PelyxFile* file = PelyxOpen(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->filename_template, path.c_str());
  EXPECT_EQ(file->header_offset, (int)PelyxGetFileSize(path.c_str()));
  EXPECT_EQ(file->blocksperfile, 64);  // 2^(22 - 16), whatever the header says
  PelyxDestroy(file);
}

TEST(PelyxOpen, ReadsEmbeddedHeadersWholeWithTheirBlocks) {
  ScratchDir dir;
  const std::string path = dir.file("e.idx");
  std::string text = With("(filename_template)", "e.bin") + "(datablocks)\n";
  // Taken before the block bytes are added, so it is the position of the first byte after the
  // (datablocks) line.
  const size_t offset = text.size();
  // Zeros followed by three megabytes of line ends look like the end of the text and like empty
  // lines. Neither may move the offset or be read as part of the header.
  text += std::string(8, '\0') + std::string(3 * 1048576, '\n');
  WriteFile(path, text);
  PelyxFile* file = PelyxOpen(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->header_offset, (int)offset);
  PelyxDestroy(file);
}

// ---------------------------------------------------------------- refused headers

TEST(PelyxOpen, RefusesBadHeadersWithTheirMessagesAndLeavesNothingAllocated) {
  ScratchDir dir;
  const std::string path = dir.file("t.idx");
  // Every failed parse ends with this message and the last line that was read. For a value the
  // reader itself refuses, that is the value line; for a check made after the whole header was
  // read, it is normally empty.
  const std::string parse = "parsing file, last line ";
  const std::string bits40 = "P" + Repeat("01", 20);
  const std::string bits64 = "P" + Repeat("012", 21) + "0";
  // Thirty lines of 73 characters after a short first one make a list of about 2200 characters. It
  // is refused while its lines are still being joined, so the message shows one of them. A list
  // that is merely malformed is parsed once the next keyword has been read, which is why those
  // rows name (bits). The final line end is cut off because With keeps the one already there.
  const std::string long_fields = [] {
    std::string lines;
    for (int i = 0; i < 30; i++) lines += "+ g 1*uint8 " + std::string(60, 'o') + "\n";
    return "f 1*uint8\n" + lines.substr(0, lines.size() - 1);
  }();
  const std::string embedded = With("(filename_template)", "e.bin");
  struct Row {
    std::string text;
    // The messages in the order they are logged: the specific reason first, if there is one, then
    // the parse line.
    std::vector<std::string> errors;
  };
  // Some rows sit on a limit: 512 characters of pattern, 1024 of template and 64 of time template
  // are already too long. With embedded data blocksperfile is derived, and 35 levels less 4 bits
  // give 2^31, shown as -2147483648, while 33 less 1 give 2^32, shown as 0. In the size rows 40000
  // * 65535 = 2621400000 bits is too much for one sample, whereas 20000000 * 64 bits still fits
  // and only the block of 16 samples, 2560000000 bytes, does not.
  const std::vector<Row> rows = {
      // Value lines the reader refuses.
      {With("(version)", "six"), {parse + "six"}},
      {With("(version)", "99999999999"), {parse + "99999999999"}},
      {kHeader + "(version)\n", {parse}},
      {With("(box)", "0 15 0"), {parse + "0 15 0"}},
      {With("(box)", "5 4"), {parse + "5 4"}},
      {With("(bound)", "1 0"), {parse + "1 0"}},
      {With("(fields)", "f 0*uint8"), {parse + "(bits)"}},
      {With("(fields)", "f float"), {parse + "(bits)"}},
      {With("(fields)", "f"), {parse + "(bits)"}},
      {With("(fields)", "f 1*uint8uint8uint8uint8"), {parse + "(bits)"}},
      {With("(fields)", "f 1*uint8 " + std::string(120, 'x')), {parse + "(bits)"}},
      {With("(fields)", long_fields), {parse + "+ g 1*uint8 " + std::string(60, 'o')}},
      {kHeader + "(fields)\n", {parse}},
      {With("(bits)", "P" + std::string(511, '0')), {parse + "P" + std::string(511, '0')}},
      {With("(bitsperblock)", "0"), {parse + "0"}},
      {With("(bitsperblock)", "four"), {parse + "four"}},
      {With("(blocksperfile)", "0"), {parse + "0"}},
      {With("(interleave block)", "-1"), {parse + "-1"}},
      {With("(filename_template)", std::string(1024, 'a')), {parse + std::string(1024, 'a')}},
      {With("(time)", "0 3"), {parse + "0 3"}},
      {With("(time)", "x 3 t%d"), {parse + "x 3 t%d"}},
      {With("(time)", "0 3 t" + std::string(63, '1')), {parse + "0 3 t" + std::string(63, '1')}},
      {With("(colour)", "red"), {parse + "(colour)"}},
      // Validation failures, each with its own line first.
      {Without("(fields)"), {"the pelyx file has no field set\n", parse}},
      {Without("(bits)"), {"wrong PelyxFile bits\n", parse}},
      {Without("(bitsperblock)"), {"wrong bits per block", parse}},
      {Without("(blocksperfile)"), {"blocksperfile 0 is not valid", parse}},
      {With("(bits)", "Q01010101"),
       {"invaid PelyxFile bits, should start with the P of Pelyx!", parse}},
      {With("(bits)", "P5"), {"invalid bitmask_pattern P5", parse}},
      {With("(bits)", "P0101{}*"), {"invalid bitmask_pattern P0101{}*", parse}},
      {With("(bits)", "P0101{01"), {"invalid bitmask_pattern P0101{01", parse}},
      {With("(bits)", "P0101{01}"), {"invalid bitmask_pattern P0101{01}", parse}},
      {With("(bits)", "P0101{01}*0"), {"invalid bitmask_pattern P0101{01}*0", parse}},
      {With("(bits)", "P"), {"vf->bitsperblock(4) is greater than maxh=0", parse}},
      {With("(bits)", bits64),
       {"bitmask_pattern " + bits64 + " has 64 levels, more than 63", parse}},
      {With("(bits)", "P" + std::string(31, '0')),
       {"axis 0 occurs 31 times in bitmask_pattern P" + std::string(31, '0') + ", more than 30",
        parse}},
      {With("(bits)", bits40, With("(bitsperblock)", "31")),
       {"vf->bitsperblock(31) is greater than 30", parse}},
      {With("(bits)", "P0101{01}*", embedded) + "(datablocks)\n",
       {"Pelyx files with embedded data cannot contain regex bitmask_pattern",
        parse + "(datablocks)"}},
      {With("(bits)", "P" + Repeat("012", 11) + "01", embedded) + "(datablocks)\n",
       {"blocksperfile -2147483648 is not valid", parse + "(datablocks)"}},
      {With("(bits)", "P" + Repeat("012", 11), With("(bitsperblock)", "1", embedded)) +
           "(datablocks)\n",
       {"blocksperfile 0 is not valid", parse + "(datablocks)"}},
      {Without("(filename_template)"),
       {"IDX file " + path + " keeps its blocks but has no (datablocks) line", parse}},
      {With("(filename_template)", "./" + std::string(1000, 'a') + "/%02x.bin"), {parse}},
      // Templates of the block files and of the time steps.
      {With("(filename_template)", "d/%4x.bin"), {"filepath d/%4x.bin is not valid. ", parse}},
      {With("(filename_template)", "d/%010x.bin"), {"filepath d/%010x.bin is not valid. ", parse}},
      {With("(filename_template)", "d/%s.bin"), {"filepath d/%s.bin is not valid. ", parse}},
      {With("(filename_template)", "d/%0"), {"filepath d/%0 is not valid. ", parse}},
      {With("(version)", "4", With("(filename_template)", "d/%s.bin")),
       {"filepath d/%s.bin is not valid. ", parse}},
      {With("(version)", "4", With("(filename_template)", "d/%ld.bin")),
       {"filepath d/%ld.bin is not valid. ", parse}},
      {With("(version)", "3", With("(filename_template)", "d/%hhx.bin")),
       {"filepath d/%hhx.bin is not valid. ", parse}},
      {With("(version)", "2", With("(filename_template)", "d/%d%d.bin")),
       {"filepath d/%d%d.bin is not valid. ", parse}},
      {With("(version)", "1", With("(filename_template)", "d/%n.bin")),
       {"filepath d/%n.bin is not valid. ", parse}},
      {With("(version)", "1", With("(filename_template)", "d/%*d.bin")),
       {"filepath d/%*d.bin is not valid. ", parse}},
      {With("(version)", "1", With("(filename_template)", "d/%1$d.bin")),
       {"filepath d/%1$d.bin is not valid. ", parse}},
      {With("(version)", "1", With("(filename_template)", "d/%#d.bin")),
       {"filepath d/%#d.bin is not valid. ", parse}},
      {With("(version)", "1", With("(filename_template)", "d/%%.bin")),
       {"filepath d/%%.bin is not valid. ", parse}},
      {With("(version)", "1", With("(filename_template)", "d/%04")),
       {"filepath d/%04 is not valid. ", parse}},
      {Without("(version)", With("(filename_template)", "d/%f.bin")),
       {"filepath d/%f.bin is not valid. ", parse}},
      {With("(time)", "0 3 t%s/"), {"time template t%s/ is not valid. ", parse}},
      {With("(time)", "0 3 t%d%d"), {"time template t%d%d is not valid. ", parse}},
      {With("(time)", "0 3 t%lld"), {"time template t%lld is not valid. ", parse}},
      {With("(time)", "0 3 t"), {"time template t is not valid. ", parse}},
      // Widths and precisions whose printing alone would take seconds.
      {With("(version)", "1", With("(filename_template)", "d/%1024d")),
       {"filepath d/%1024d is not valid. ", parse}},
      {With("(version)", "2", With("(filename_template)", "d/%.2000000000x")),
       {"filepath d/%.2000000000x is not valid. ", parse}},
      {With("(time)", "0 3 t%2000000000d"), {"time template t%2000000000d is not valid. ", parse}},
      {With("(time)", "0 3 t%.99999999999999999999u"),
       {"time template t%.99999999999999999999u is not valid. ", parse}},
      // Codec names.
      {With("(fields)", "f 1*uint8 compressed(jpg"),
       {"compression of field f is not valid: compressed(jpg", parse}},
      {With("(fields)", "f 1*uint8 compressed(" + std::string(36, 'z') + ")"),
       {"compression of field f is not valid: compressed(" + std::string(36, 'z') + ")", parse}},
      // Sizes that do not fit an int.
      {With("(fields)", "f 40000*uint65535"),
       {"a sample of field f has 2621400000 bits, more than fit an int", parse}},
      {With("(fields)", "f 20000000*float64"),
       {"blockdim of field f is 2560000000 bytes, more than fit an int", parse}},
      {With("(fields)", "f 32768*uint65535", With("(bitsperblock)", "3")),
       {"compressed block bound of 2148106241 bytes does not fit an int", parse}},
      {With("(blocksperfile)", "100000000"),
       {"block file header of 4000000040 bytes does not fit an int", parse}},
      {With("(bits)", "P" + Repeat("01", 15), With("(bitsperblock)", "30")),
       {"disk store buffers of 2147812030 bytes do not fit an int", parse}},
  };
  for (const Row& row : rows) {
    // Cut short because some rows carry a template or field list of a thousand characters and
    // more.
    SCOPED_TRACE(row.text.substr(0, 600));
    WriteFile(path, row.text);
    AllocationTracker tracker;
    LogRecorder log;
    // The row with the unknown keyword also prints to standard output. The capture has to be
    // fetched again in every round, since googletest allows only one at a time.
    testing::internal::CaptureStdout();
    EXPECT_EQ(PelyxOpen(path.c_str()), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.messages("ERROR"), row.errors);
    // Together with the comparison above, equal counts mean that no line of another level was
    // logged, such as the cache message of a successful open.
    EXPECT_EQ(log.lines().size(), row.errors.size());
    for (const LogRecorder::Line& line : log.lines()) EXPECT_EQ(line.module, "NPELYXIO");
    EXPECT_EQ(tracker.live(), 0u);
  }
}

TEST(PelyxOpen, PrintsAnUnknownKeywordToStandardOutput) {
  LogRecorder log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(OpenText(With("(colour)", "red")), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown param in line [(colour)]\n");
}

TEST(PelyxOpen, RefusesAMissingFileAndATooLongPath) {
  ScratchDir dir;
  const std::string missing = dir.file("missing.idx");
  AllocationTracker tracker;
  LogRecorder log;
  EXPECT_EQ(PelyxOpen(missing.c_str()), nullptr);
  // Checked before the next two calls, so only the message for the missing file is compared; for
  // the others the null result is enough.
  EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"cannot open IDX file " + missing});
  // A directory can often be opened like a file on Linux, yet it cannot be read as one, so this
  // takes another path than the missing file.
  EXPECT_EQ(PelyxOpen(dir.path().c_str()), nullptr);
  // One slash and 1023 letters make 1024 characters, which leaves no room for the terminating zero
  // in a buffer of 1024.
  EXPECT_EQ(OpenText(kHeader, ("/" + std::string(1023, 'p')).c_str()), nullptr);
  EXPECT_EQ(tracker.live(), 0u);
}

TEST(PelyxOpen, LeavesNothingAllocatedWhenAnyAllocationFails) {
  ScratchDir dir;
  const std::string path = dir.file("t.idx");
  WriteFile(path, With("(fields)", "a 1*uint8 + b 2*float32 bitfield"));
  // Each round refuses a later allocation, so every failure point of the open is reached in turn.
  // The loop has no fixed end, as the number of allocations is not known here: it stops at the
  // first round in which nothing was refused, and that open has to succeed.
  for (int refused = 0;; refused++) {
    SCOPED_TRACE(refused);
    AllocationTracker tracker;
    LogRecorder log;
    tracker.refuse(refused);
    PelyxFile* file = PelyxOpen(path.c_str());
    // A refused allocation need not make the open fail, so a descriptor may come back even then.
    // It is destroyed before the count, and only what remains afterwards is a leak.
    if (file) PelyxDestroy(file);
    EXPECT_EQ(tracker.live(), 0u);
    if (!tracker.refused()) {
      EXPECT_NE(file, nullptr);
      break;
    }
  }
}

TEST(PelyxOpen, BuildsTheFastLoopCachesOfEveryLevelAndLogsTheirSize) {
  // Created before the open, because the cache message is logged during it.
  LogRecorder log;
  PelyxFile* file = OpenText(kHeader);
  ASSERT_NE(file, nullptr);
  for (int h = 0; h <= 8; h++) {
    ASSERT_NE(file->fastloop_cache[h], nullptr);
    // Level h has 2^(h-1) entries and level 0 has one: 1, 1, 2, 4 and so on up to 128 for level 8.
    // Together they are 256, the number of samples in the 16 x 16 box.
    EXPECT_EQ(file->fastloop_cache[h]->num, h ? 1 << (h - 1) : 1);
  }
  EXPECT_EQ(file->fastloop_cache[9], nullptr);
  // Nine caches for levels 0 to 8, plus 20 bytes for each of the 256 entries. The message gives
  // whole kilobytes, rounded down by the integer division.
  const int bytes = 9 * (int)sizeof(PelyxFastLoopCache) + 256 * 20;
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, "INFO");
  const std::string& message = log.lines()[0].message;
  // The time between the two fixed parts differs from run to run, so only the start and the end of
  // the message are compared. A search backwards from position 0 can match only at the start.
  EXPECT_EQ(message.rfind("fastloop cache built in ", 0), 0u) << message;
  const std::string tail = " msec memsize=" + std::to_string(bytes / 1024) + "kb";
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
  PelyxDestroy(file);
}

TEST(PelyxDestroy, ReleasesTheFieldsAndEveryCache) {
  AllocationTracker tracker;
  PelyxFile* file = OpenText(kHeader);
  ASSERT_NE(file, nullptr);
  // Built by hand with the allocator of the library, because PelyxDestroy takes over the record
  // and its ten arrays and the tracker has to see them go.
  PelyxLocCache* cache = (PelyxLocCache*)PelyxMalloc(sizeof(PelyxLocCache));
  for (int a = 0; a < 5; a++) {
    cache->zpart[a] = (PelyxAddress*)PelyxMalloc(sizeof(PelyxAddress) * 16);
    cache->hzshift[a] = (int*)PelyxMalloc(sizeof(int) * 16);
  }
  file->loc_cache[file->maxh] = cache;
  // Slot 20 lies far above maxh 8, so the release must go through the slots beyond maxh too and
  // not stop at the levels of the file.
  file->fastloop_cache[20] = PelyxCreateFastLoopCache(file, 19, nullptr);
  PelyxDestroy(file);
  PelyxDestroy(nullptr);
  PelyxDestroyLocCache(nullptr, nullptr);
  EXPECT_EQ(tracker.live(), 0u);
}

// ---------------------------------------------------------------- saving

TEST(PelyxSave, ReopeningASavedHeaderReproducesEveryValueButTheBound) {
  ScratchDir dir;
  std::string with_files =
      With("(fields)", "a 1*uint8 compressed min 1 max 2 + b 3*float32 bitfield");
  // The pattern has four levels before its repeating group, so bitsperblock is lowered from 4 to 2
  // to stay within them.
  with_files = With("(bits)", "P0101{01}*", With("(bitsperblock)", "2", with_files));
  with_files = With("(bound)", "0 1 0 1", With("(interleave block)", "3", with_files));
  // The leading dot is resolved against the scratch directory when the original is opened. The
  // copy is saved in another folder, so the comparison fails if the saved header leads to a
  // template relative to the new place.
  with_files =
      With("(time)", "0 9 t%04d/", With("(filename_template)", "./d/%02x.bin", with_files));
  const std::string embedded = With("(filename_template)", "e") + "(datablocks)\n";
  for (const std::string& text : {with_files, embedded}) {
    SCOPED_TRACE(text);
    WriteFile(dir.file("orig.idx"), text);
    PelyxFile* original = PelyxOpen(dir.file("orig.idx").c_str());
    ASSERT_NE(original, nullptr);
    const std::string saved = dir.file("copy/sub/saved.idx");
    ASSERT_EQ(PelyxSave(original, saved.c_str()), 1);
    EXPECT_STREQ(original->path, saved.c_str());
    PelyxFile* reopened = PelyxOpen(saved.c_str());
    ASSERT_NE(reopened, nullptr);
    // The header offset is compared as well. The saved text is not the same byte for byte, as the
    // box line gains a blank at its end, so with embedded data the offset in the original has to
    // follow the new header.
    ExpectSameDescriptor(original, reopened);
    // The first text had a bound of 0 1 0 1, but saving does not write it, so the reopened file
    // falls back to its box.
    EXPECT_TRUE(PelyxBoxEquals(reopened->bound, reopened->box));
    PelyxDestroy(original);
    PelyxDestroy(reopened);
  }
}

TEST(PelyxSave, WritesTheKeywordsInOrder) {
  ScratchDir dir;
  std::string text = With("(fields)", "a 1*uint8 + b 3*float32 bitfield");
  text = With("(interleave block)", "2", With("(time)", "1 4 t%d/", text));
  PelyxFile* file = OpenText(text);
  ASSERT_NE(file, nullptr);
  const std::string path = dir.file("s.idx");
  ASSERT_EQ(PelyxSave(file, path.c_str()), 1);
  // The box is written with all ten numbers, each followed by a blank, and a field without options
  // keeps the blank after its type. The time line comes last, after the template, although the
  // text that was read had the same keywords appended in another order.
  EXPECT_EQ(ReadFile(path),
            "(version)\n6\n(box)\n0 15 0 15 0 0 0 0 0 0 \n(fields)\na 1*uint8 \n+ b 3*float32 "
            "bitfield\n(bits)\nP01010101\n(bitsperblock)\n4\n(blocksperfile)\n16\n(interleave "
            "block)\n2\n(filename_template)\nd/%02x.bin\n(time)\n1 4 t%d/\n");
  PelyxDestroy(file);
}

TEST(PelyxSave, ReportsAHeaderThatCannotBeWritten) {
  ScratchDir dir;
  // An ordinary file takes the place of the folder, so the path below it cannot be created
  // whatever the permissions are.
  WriteFile(dir.file("plain"), "x");
  PelyxFile* file = OpenText(kHeader);
  ASSERT_NE(file, nullptr);
  LogRecorder log;
  const std::string path = dir.file("plain/t.idx");
  EXPECT_EQ(PelyxSave(file, path.c_str()), 0);
  // A null descriptor is turned down silently; the list compared next holds just the message of
  // the first call.
  EXPECT_EQ(PelyxSave(nullptr, path.c_str()), 0);
  EXPECT_EQ(log.messages("ERROR"),
            std::vector<std::string>{"failed to save pelyx file " + path + "\n"});
  // The path changes only when a save succeeds, so after a failure the descriptor still names its
  // old header.
  EXPECT_STREQ(file->path, "/data/t.idx");
  PelyxDestroy(file);
}

// ---------------------------------------------------------------- printout

TEST(PelyxPrint, LogsTheSummaryWithSixtyFourBitFigures) {
  std::string text = With("(fields)", "f 1*uint8 + g 1*float32 bitfield");
  // Thirty is the most that one axis may occur, so two axes reach 60 levels, and with 2^16 samples
  // in a block and one block in a file the count of files goes far beyond 32 bits.
  text = With("(bits)", "P" + std::string(30, '0') + std::string(30, '1'), text);
  text = With("(bitsperblock)", "16", With("(blocksperfile)", "1", text));
  text = With("(time)", "0 9 t%d/", text);
  PelyxFile* file = OpenText(text);
  ASSERT_NE(file, nullptr);
  // Starts after the open, so the cache message is not among the lines compared.
  LogRecorder log;
  PelyxPrint(file, "> ");
  // 2^44 files of 120 + 65536 + 262144 + 8192 bytes.
  const std::vector<std::string> expected = {
      "> Pelyx file infos                                             ",
      "> number of timesteps                                    10    ",
      "> bitmask_pattern                                        P" + std::string(30, '0') +
          std::string(30, '1') + "    ",
      "> resolution range                                       [0,60]",
      "> estimated number of files  for each timestep           17592186044416    ",
      "> uncompressed file dimension for each timestep          335992    ",
      "> estimated uncompressed disk storage for each timestep  5637010358272 mb ",
      "> Field f dtype(uint8) ndtype(1) blockdim(65536) bitfielddim(0)",
      "> Field g dtype(float32) ndtype(1) blockdim(262144) bitfielddim(8192)",
  };
  EXPECT_EQ(log.messages("INFO"), expected);
  log.clear();
  PelyxPrint(file, nullptr);
  EXPECT_EQ(log.messages("INFO")[0],
            "Pelyx file infos                                             ");
  PelyxDestroy(file);
}

// ---------------------------------------------------------------- look-ups and boxes

TEST(PelyxFile, FindsFieldsByNameAndPosition) {
  // Two fields share the name a. Both are kept and can be reached by position, but the look-up by
  // name returns the first; it also tells upper from lower case.
  PelyxFile* file = OpenText(With("(fields)", "a 1*uint8 + b 1*int16 + a 1*float32"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(PelyxGetFieldByName(file, "a"), &file->fields[0]);
  EXPECT_EQ(PelyxGetFieldByName(file, "b"), &file->fields[1]);
  EXPECT_EQ(PelyxGetFieldByName(file, "A"), nullptr);
  EXPECT_EQ(PelyxGetFieldByName(file, nullptr), nullptr);
  EXPECT_EQ(PelyxGetFieldByPos(file, 2), &file->fields[2]);
  EXPECT_EQ(PelyxGetFieldByPos(file, -1), nullptr);
  EXPECT_EQ(PelyxGetFieldByPos(file, 3), nullptr);
  EXPECT_EQ(PelyxGetMaxH(file), 8);
  PelyxDestroy(file);
}

TEST(PelyxFile, DimensionIsOnePastTheHighestAxisWithExtent) {
  // An axis has extent when its two ends differ, wherever it starts: 3 to 3 and 2 to 2 are flat.
  // Flat axes below the highest one still count, so an extent on axis 4 gives 5 although axis 3 is
  // flat.
  const std::pair<std::vector<int>, int> rows[] = {
      {{0, 0}, 0},
      {{0, 7}, 1},
      {{0, 0, 0, 7}, 2},
      {{0, 7, 0, 7, 3, 3}, 2},
      {{0, 1, 0, 1, 0, 1, 0, 0, 0, 1}, 5},
      {{2, 2, 0, 0, 0, 1}, 3},
  };
  for (const auto& [ranges, pdim] : rows) {
    // An otherwise empty descriptor will do, since the dimension follows from the box alone.
    PelyxFile file = {};
    file.box = Box(ranges);
    EXPECT_EQ(PelyxGetPDim(&file), pdim);
  }
}

TEST(PelyxFile, WorldBoxesGrowAlongTheGroupAndRoundToPowersOfTwo) {
  PelyxFile* file = OpenText(With("(box)", "0 3 0 3", With("(bits)", "P0101{01}*")));
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->maxh, 4);
  EXPECT_TRUE(PelyxBoxEquals(PelyxGetWorldBox(file, 4), Box({0, 3, 0, 3})));
  EXPECT_TRUE(PelyxBoxEquals(PelyxGetWorldBox(file, 2), Box({0, 3, 0, 3})));
  // Levels above maxh 4 go through the group {01} in turn, each doubling the upper end of its
  // axis: level 5 takes axis 0 from 3 to 6, level 6 axis 1. At or below maxh the box comes back
  // unchanged.
  EXPECT_TRUE(PelyxBoxEquals(PelyxGetWorldBox(file, 5), Box({0, 6, 0, 3})));
  EXPECT_TRUE(PelyxBoxEquals(PelyxGetWorldBox(file, 6), Box({0, 6, 0, 6})));
  // The stored box rounds the number of samples up to a power of two: 0 to 6 are seven samples, so
  // eight are stored and the end becomes 7.
  EXPECT_TRUE(PelyxBoxEquals(PelyxGetStoredWorldBox(file, 5), Box({0, 7, 0, 3})));
  PelyxDestroy(file);

  PelyxFile plain = {};
  plain.box = Box({3, 99, 0, 63, 0, 0});
  // The stored box starts at 0 even where the box starts at 3. An end of 99 needs 100 samples and
  // gets 128, while 64 is already a power of two and stays.
  EXPECT_TRUE(PelyxBoxEquals(PelyxGetStoredWorldBox(&plain, 0), Box({0, 127, 0, 63})));
  EXPECT_TRUE(PelyxPointEquals(PelyxGetStoredWorldDim(&plain, 0), PelyxPoint{{128, 64, 1, 1, 1}}));
  plain.box.p2[0] = INT_MAX;
  // Rounding stops at 2^30 samples, so an end of INT_MAX neither overflows nor turns negative; it
  // is cut down to 1073741823.
  EXPECT_EQ(PelyxGetStoredWorldBox(&plain, 0).p2[0], (1 << 30) - 1);
}

TEST(PelyxFile, CreatesDataRecordsOverCallerBuffers) {
  PelyxField field = {};
  char buffer[4];
  unsigned char bits[1];
  // The record only refers to the field and the two buffers, as the pointer checks show, so the
  // caller has to keep them alive while it is in use. Both addresses start at -1 and ok at 0,
  // which marks a record that has not been filled yet.
  const PelyxData data = PelyxCreateData(&field, 4, buffer, 1, bits, 2.5f);
  EXPECT_EQ(data.field, &field);
  EXPECT_EQ(data.time, 2.5f);
  EXPECT_EQ(data.from, (PelyxAddress)-1);
  EXPECT_EQ(data.to, (PelyxAddress)-1);
  EXPECT_EQ(data.ok, 0);
  EXPECT_EQ(data.buffersize, 4);
  EXPECT_EQ(data.bitfieldsize, 1);
  EXPECT_EQ(data.buffer, buffer);
  EXPECT_EQ(data.bitfield, bits);
}

TEST(PelyxFile, SetsBlockSizesOfAtLeastOne) {
  PelyxFile file = {};
  file.bitsperblock = 4;
  file.blocksperfile = 16;
  // Refused values return 0 and leave the setting as it was, so a caller can go on with the old
  // one.
  EXPECT_EQ(SetBitsPerBlock(&file, 0), 0);
  EXPECT_EQ(SetBlocksPerFile(&file, -3), 0);
  EXPECT_EQ(file.bitsperblock, 4);
  EXPECT_EQ(file.blocksperfile, 16);
  EXPECT_EQ(SetBitsPerBlock(&file, 7), 1);
  EXPECT_EQ(SetBlocksPerFile(&file, 1), 1);
  EXPECT_EQ(file.bitsperblock, 7);
  EXPECT_EQ(file.blocksperfile, 1);
  // The setters store their own value and nothing else: after seven bits per block the sample
  // count is still 0, not 128. Whoever changes the block size has to have the derived values
  // worked out again.
  EXPECT_EQ(file.samplesperblock, 0);
}

}  // namespace
