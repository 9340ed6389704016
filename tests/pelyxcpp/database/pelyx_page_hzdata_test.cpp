/*
 * Checks a data server's hzdata page, which answers a range of one field's samples in stored
 * order, against reads of the same block files in this process. HzDataPage sends raw requests for
 * parts and whole blocks of a small cube; StoredBlocks rebuilds the complete answer for blocks
 * stored in several forms; NetworkReads runs library queries through the server and straight from
 * disk. The dataset is written and flushed before a server process is started on it, which
 * NetworkReads does in SetUp and the other tests do themselves.
 */
#include "pelyxcpp/database/pelyx_page_hzdata.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyx_raw_client.h"
#include "pelyx_server_process.h"
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/access/pelyx_access_lruram.h"
#include "pelyxcpp/access/pelyx_access_multiplex.h"
#include "pelyxcpp/access/pelyx_access_network.h"
#include "pelyxcpp/image/pelyx_image.h"

using PelyxCpp::DiskAccess;
using PelyxCpp::Image;
using PelyxCpp::LRURamAccess;
using PelyxCpp::MemoryBlock;
using PelyxCpp::MultiplexAccess;
using PelyxCpp::NetworkAccess;
using PelyxCpp::SmartPtr;
using PelyxCpp::URL;

namespace {

// Taken from this source's own path, because the python3 script that one test runs lies beside it.
const std::string kSourceDir = fs::path(__FILE__).parent_path().string();
const int kBitsPerBlock = 10;
const int kBlockSamples = 1 << kBitsPerBlock;
const int kBlocks = 32;  // 32^3 samples
// Beyond this an allocation ends the sanitized server, so that an oversized one is seen.
const std::vector<std::string> kCappedAllocations = {
    "ASAN_OPTIONS=max_allocation_size_mb=256:allocator_may_return_null=0"};

std::string Bytes(const MemoryBlock& block) {
  return std::string((const char*)block.data, (size_t)block.size);
}

// The block ends up exactly as long as bytes, since its size tells the codec how much input there
// is.
void Fill(MemoryBlock& block, const std::string& bytes) {
  block.resize((int)bytes.size(), __FILE__, __LINE__);
  memcpy(block.data, bytes.data(), bytes.size());
}

// A 32^3 dataset in blocks of 1024 samples, 4 to a file, served as "cube": "u" uint8 with
// validity bits (smooth), "v" three float32 components without (smooth in the first), "r"
// uint8 of random bytes.
class HzDataPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PelyxInitialize(); }

  void SetUp() override {
    file = CreateCube(dir, "cube.idx", "u 1*uint8 bitfield + v 3*float32 + r 1*uint8", 5,
                      kBitsPerBlock, 4);
    ASSERT_NE(file, nullptr);
    SmartPtr<DiskAccess> writer(new DiskAccess(file, "rw", false));
    ASSERT_EQ(WriteFunctions(file, writer->c_access), PELYX_QUERY_FINISHED);
    std::mt19937 random(22);
    std::vector<unsigned char> noise(kBlockSamples);
    // r is overwritten with noise, which a codec cannot shrink. Block b covers b * 1024 up to, but
    // not including, (b + 1) * 1024: block 3 is 3072 to 4096.
    for (int b = 0; b < kBlocks; b++) {
      for (unsigned char& byte : noise) byte = (unsigned char)random();
      PelyxData data = PelyxCreateData(field("r"), kBlockSamples, noise.data(), 0, nullptr, 0);
      data.from = (PelyxAddress)b * kBlockSamples;
      data.to = data.from + kBlockSamples;
      ASSERT_EQ(writer->write('w', data), PELYX_ACCESS_OK);
    }
    writer->flush();
    ASSERT_EQ(PelyxCreateCacheForLocQuery(file), 1);
  }
  void TearDown() override { PelyxDestroy(file); }

  PelyxField* field(const char* name) { return PelyxGetFieldByName(file, name); }

  // The data server of the cube, its allocations capped.
  std::unique_ptr<ServerProcess> startServer() {
    std::unique_ptr<ServerProcess> server(new ServerProcess(
        "<c port=\"PORT\" nthreads=\"4\"><d name=\"cube\" url=\"" + dir.file("cube.idx") +
            "\"/></c>",
        {}, kCappedAllocations));
    EXPECT_TRUE(server->start());
    return server;
  }

  // What a DiskAccess of this process reads for [from, to) of the field: samples, then bits.
  std::pair<std::string, std::string> local(const char* name, PelyxAddress from, PelyxAddress to) {
    // Room is made for to - from samples: 1024 of v take 12288 bytes, while 128 of u take 128 and
    // another 16 for the bits. A field without bits gets an empty block and a null pointer.
    PelyxField* f = field(name);
    MemoryBlock samples, bits;
    samples.resize((int)PelyxGetByteSize(f->dtype, f->ndtype, (int64_t)(to - from)), __FILE__,
                   __LINE__);
    bits.resize(f->bitfield ? (int)PelyxGetByteSize(1, 1, (int64_t)(to - from)) : 0, __FILE__,
                __LINE__);
    PelyxData data = PelyxCreateData(f, samples.size, samples.data, bits.size,
                                     bits.size ? bits.data : nullptr, 0);
    data.from = from;
    data.to = to;
    // Each call has a reader of its own, flushed before the buffers are copied, so nothing carries
    // over from an earlier read.
    SmartPtr<DiskAccess> disk(new DiskAccess(file, "r", false));
    EXPECT_EQ(disk->read('r', data), PELYX_ACCESS_OK);
    disk->flush();
    return {Bytes(samples), Bytes(bits)};
  }

  // The data file that holds block.
  std::string blockFile(PelyxAddress block) {
    char name[1024];
    EXPECT_EQ(PelyxGetFilename(file, block, name, ""), 1);
    return fs::path(name).is_absolute() ? std::string(name) : dir.file(name);
  }

  ScratchDir dir;
  PelyxFile* file = nullptr;
};

std::string BlockRequest(const std::string& query) {
  return "GET /cube/hzdata?" + query + " HTTP/1.0\r\n\r\n";
}

TEST_F(HzDataPage, AnswersARawRangeWithTheSixHeadersAndTheStoresBytes) {
  std::unique_ptr<ServerProcess> server = startServer();
  // An eighth of block 0: 128 samples and 16 bytes of bits make the 144 of Content-Length. A
  // missing, an empty and a "raw" compression have to give the same bytes.
  const auto [samples, bits] = local("u", 128, 256);
  const std::string answer =
      "HTTP/1.0 200 OK\r\nContent-Length: 144\r\nContent-Transfer-Encoding: binary\r\n"
      "Content-Type: application/octet-stream\r\npelyx-bitfield-size: 16\r\n"
      "pelyx-buffer-size: 128\r\npelyx-compression: raw\r\n\r\n" +
      samples + bits;
  for (const char* codec : {"", "&compression=", "&compression=raw"})
    EXPECT_TRUE(Exchange(server->port, BlockRequest("field=u&from=128&to=256" +
                                                     std::string(codec))) == answer)
        << codec;
  EXPECT_EQ(server->stop(), 0);
}

// The answer's bytes after its header.
std::string Body(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

TEST_F(HzDataPage, SendsTheBitsPastAShortRangeAsZero) {
  std::unique_ptr<ServerProcess> server = startServer();
  // Fetched before each short range so that, should the server reuse the memory of its last
  // answer, leftovers would show up in the padding bits.
  const std::string priming = BlockRequest("field=v&from=0&to=1024");  // 12 kB of samples
  for (int offset : {0, 1, 7, 127}) {
    // Lengths up to 17 cross two byte borders of the bits. Offsets 1, 7 and 127 begin off a byte
    // border, so the stored bits have to be moved to start at bit 0 of the answer.
    for (int n = 1; n <= 17; n++) {
      SCOPED_TRACE(std::to_string(offset) + " + " + std::to_string(n));
      const PelyxAddress from = 1024 + offset, to = from + n;
      ASSERT_EQ(Body(Exchange(server->port, priming)).size(), 12288u);
      const std::string body = Body(Exchange(
          server->port, BlockRequest("field=u&from=" + std::to_string(from) +
                                     "&to=" + std::to_string(to))));
      const auto [samples, bits] = local("u", from, to);
      // Rounded up: 9 samples need 2 bytes, the last 7 bits of which are padding.
      const size_t bitBytes = (size_t)(n + 7) / 8;
      ASSERT_EQ(body.size(), (size_t)n + bitBytes);
      EXPECT_TRUE(body.substr(0, (size_t)n) == samples);
      // Bits are counted from the lowest of each byte: bit 10 is in byte 1 at position 2. From bit
      // n on, 0 is expected.
      for (int i = 0; i < (int)bitBytes * 8; i++) {
        const int sent = ((unsigned char)body[(size_t)n + i / 8] >> (i % 8)) & 1;
        const int stored = i < n ? ((unsigned char)bits[(size_t)i / 8] >> (i % 8)) & 1 : 0;
        EXPECT_EQ(sent, stored) << "bit " << i;
      }
    }
  }
  EXPECT_EQ(server->stop(), 0);
}

// Every block fetched by python3 for one field and codec ("-": no "compression" parameter).
TEST_F(HzDataPage, ServesEveryBlockRawOrCompressedAsAnotherClientReadsIt) {
  std::unique_ptr<ServerProcess> server = startServer();
  // Random bytes do not shrink, so r has smaller false although its codec is echoed as zip.
  const struct Row {
    const char* field;
    const char* codec;
    const char* echoed;  // the answer's "pelyx-compression"
    bool smaller;        // the samples come back shorter than raw
  } rows[] = {
      {"u", "-", "raw", false},  {"u", "", "raw", false},     {"u", "raw", "raw", false},
      {"u", "zip", "zip", true}, {"v", "-", "raw", false},    {"v", "raw", "raw", false},
      {"v", "zip", "zip", true}, {"r", "zip", "zip", false},  {"u", "jpg", "jpg", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.field) + " " + row.codec);
    PelyxField* f = field(row.field);
    const int64_t rawSamples = PelyxGetByteSize(f->dtype, f->ndtype, kBlockSamples);
    const int64_t rawBits = f->bitfield ? kBlockSamples / 8 : 0;
    const std::string out = server->dir + "/fetched/" + row.field + row.codec;
    // The quotes let an empty codec still reach the script as an argument. The script leaves a
    // .head and a .body file for each block in out.
    const std::string command = "python3 " + kSourceDir + "/pelyx_hzdata_fetch.py " +
                                std::to_string(server->port) + " /cube/hzdata " + row.field +
                                " '" + row.codec + "' " + std::to_string(kBlockSamples) + " " +
                                std::to_string(kBlocks) + " " + std::to_string(rawSamples) + " " +
                                std::to_string(rawBits) + " " + out;
    ASSERT_EQ(system(command.c_str()), 0) << command;
    for (int b = 0; b < kBlocks; b++) {
      SCOPED_TRACE(b);
      const PelyxAddress from = (PelyxAddress)b * kBlockSamples;
      const auto [samples, bits] = local(row.field, from, from + kBlockSamples);
      // The values are split at blanks, so an empty codec name would shift those behind it; the
      // server names "raw" instead. a is the size of the samples as sent, bitBytes that of the
      // bits.
      std::istringstream head(ReadWholeFile(out + "/" + std::to_string(b) + ".head"));
      int status;
      std::string echoed, length;
      int64_t a, bitBytes;
      head >> status >> echoed >> a >> bitBytes >> length;
      const std::string body = ReadWholeFile(out + "/" + std::to_string(b) + ".body");
      EXPECT_EQ(status, 200);
      EXPECT_EQ(echoed, row.echoed);
      EXPECT_EQ(row.smaller, a < rawSamples) << a;
      if (!f->bitfield) {
        EXPECT_EQ(bitBytes, 0);
      }
      if (echoed == "jpg") {
        // Decoded as the local block is after the same compression.
        PelyxPoint shape = PelyxCreatePoint(1);
        shape[0] = kBlockSamples;
        // In this branch local hides the fixture's method of that name; the stored bytes were read
        // with it above.
        MemoryBlock local, packed, expected, received, got;
        Fill(local, samples);
        ASSERT_TRUE(Image::compress("jpg", f->dtype, f->ndtype, shape, &local, &packed));
        expected.resize((int)rawSamples, __FILE__, __LINE__);
        ASSERT_TRUE(Image::uncompress("jpg", f->dtype, f->ndtype, shape, &packed, &expected));
        Fill(received, body.substr(0, (size_t)a));
        got.resize((int)rawSamples, __FILE__, __LINE__);
        ASSERT_TRUE(Image::uncompress("jpg", f->dtype, f->ndtype, shape, &received, &got));
        EXPECT_TRUE(Bytes(got) == Bytes(expected));
        // For jpg the body file is still packed: a bytes of samples, then the bits. Those have to
        // come back exactly, even from a codec that alters samples.
        Fill(received, body.substr((size_t)a));
        got.resize((int)rawBits, __FILE__, __LINE__);
        ASSERT_TRUE(Image::uncompress("jpg", 1, 1, shape, &received, &got));
        EXPECT_TRUE(Bytes(got) == bits);
      } else {
        if (echoed == "raw") {
          EXPECT_EQ(a, rawSamples);
          EXPECT_EQ(bitBytes, rawBits);
          EXPECT_EQ(length, std::to_string(rawSamples + rawBits));
        }
        // This holds for zip too, where a can be less than the raw size: the body file then has
        // the samples and bits already unpacked.
        EXPECT_TRUE(body == samples + bits);
      }
    }
  }
  EXPECT_EQ(server->stop(), 0);
}

TEST_F(HzDataPage, AnswersNotFoundBeforeAllocatingForAnyRangeItCannotServe) {
  // Removed before the server starts. Block 8 begins at sample 8 * 1024 = 8192, the range asked
  // for in the list below.
  fs::remove(blockFile(8));
  std::unique_ptr<ServerProcess> server = startServer();
  // Numbers too large for 64 bits must not wrap round or be cut down to a valid range;
  // 18446744073709550592 is 2^64 - 1024. 536870912 samples of v would be 6442450944 bytes. The
  // range 1000 to 1030 passes the block border at 1024.
  const char* refused[] = {
      "field=none&from=0&to=1024",
      "field=u%00junk&from=0&to=1024",        // a name that ends before its last byte
      "field=u%00&from=0&to=1024",
      "from=0&to=1024",
      "field=u&from=1024&to=1024",
      "field=u&from=1024&to=1000",
      "field=u",
      "field=u&from=8192&to=9216",            // its block file is missing
      "field=u&from=1000&to=1030",            // across two blocks
      "field=u&from=32768&to=32769",          // beyond 2^maxh
      "field=u&from=-1024&to=0",
      "field=u&from=0&to=2147483647",         // 2 GiB of samples
      "field=v&from=0&to=536870912",
      "field=u&from=0&to=99999999999999999999999",
      "field=u&from=-99999999999999999999999&to=1",
      "field=u&from=18446744073709550592&to=18446744073709551615",
      "field=u&from=0&to=1024&compression=zip%0D%0Ax-added%3A%201",
      "field=u&from=0&to=1024&compression=zip%00",
      "field=u&from=0&to=1024&compression=abcdefghijabcdefghijabcdefghijabcdef",
  };
  // Sessions are numbered in turn by one process, so a server that had ended and started again
  // would give itself away by counting from 1.
  int sessions = 0;
  for (const char* query : refused) {
    SCOPED_TRACE(query);
    EXPECT_EQ(Exchange(server->port, BlockRequest(query)), kNotFound);
    EXPECT_EQ(Exchange(server->port, kSessionRequest), SessionAnswer(++sessions));
  }
  // A codec name of 35 characters is unknown, so the samples travel as a plain copy.
  const std::string longest = "abcdefghijabcdefghijabcdefghijabcde";
  const std::string answer =
      Exchange(server->port, BlockRequest("field=u&from=0&to=1024&compression=" + longest));
  EXPECT_NE(
      answer.find("\r\npelyx-buffer-size: 1024\r\npelyx-compression: " + longest + "\r\n\r\n"),
      std::string::npos);
  // Session requests alone leave a line here: SOCSRV occurs once for each of them, and neither the
  // refused nor the answered hzdata requests appear in the log.
  server->waitForCount(") /createsession \n", sessions);
  EXPECT_EQ(server->stop(), 0);
  EXPECT_EQ(server->count("SOCSRV"), sessions);
  EXPECT_EQ(server->count("hzdata"), 0);
}

TEST_F(HzDataPage, AClientThatLeavesRightAfterItsRequestLeavesNoBlockFileOpen) {
  std::unique_ptr<ServerProcess> server = startServer();
  // Taken before the requests, as the number to which the server has to return.
  const int descriptors = server->descriptors();
  // i runs past the 32 blocks and starts over, so i = 33 asks for 1024 to 2048. Odd requests ask
  // for zip, so that raw and packed answers both meet a closed connection.
  for (int i = 0; i < 40; i++) {
    int fd = ConnectLoopback(server->port);
    SendRaw(fd, BlockRequest("field=v&from=" + std::to_string(i % kBlocks * kBlockSamples) +
                             "&to=" + std::to_string((i % kBlocks + 1) * kBlockSamples) +
                             (i % 2 ? "&compression=zip" : "")));
    close(fd);
  }
  EXPECT_EQ(Exchange(server->port, kSessionRequest), SessionAnswer(1));
  // Workers may still be busy with the dropped requests, hence up to 500 waits of 10 ms, 5 seconds
  // in all, before the count has to match.
  for (int i = 0; i < 500 && server->descriptors() != descriptors; i++) usleep(10000);
  EXPECT_EQ(server->descriptors(), descriptors);
  const std::string fds = "/proc/" + std::to_string(server->pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds)) {
    // A descriptor can be closed between the listing and this look at it; with an error code the
    // call returns an empty path and does not throw.
    std::error_code error;
    EXPECT_EQ(fs::read_symlink(entry.path(), error).string().find(".bin"), std::string::npos);
  }
  EXPECT_EQ(server->stop(), 0);
}

// A 32^3 dataset whose blocks of 1024 samples are stored in every form that a whole-block
// answer may be sent from: "raw" and "zip" uint8 fields without validity bits, "rawbits" and
// "zipbits" with them, and "zipfloat" of two float32 components. Block b is by b % 6: smooth
// samples, all valid; smooth samples, bits that the codec shrinks; noise that it cannot
// shrink, all valid; smooth samples, noise bits; no sample valid (stored as nothing); never
// written.
class StoredBlocks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PelyxInitialize(); }

  void SetUp() override {
    file = CreateCube(dir, "stored.idx",
                      "raw 1*uint8 + zip 1*uint8 compressed + rawbits 1*uint8 bitfield + "
                      "zipbits 1*uint8 compressed bitfield + zipfloat 2*float32 compressed",
                      5, kBitsPerBlock, 8);
    ASSERT_NE(file, nullptr);
    SmartPtr<DiskAccess> writer(new DiskAccess(file, "rw", false));
    std::mt19937 random(31);
    for (int f = 0; f < file->nfields; f++) {
      PelyxField* field = &file->fields[f];
      for (int b = 0; b < kBlocks; b++) {
        // Over 32 blocks kinds 0 and 1 occur six times and the others five times. Blocks 5, 11,
        // 17, 23 and 29 are the ones left unwritten.
        const int kind = b % 6;
        if (kind == 5) continue;
        std::string samples((size_t)field->blockdim, '\0');
        std::string bits((size_t)field->bitfielddim, '\xff');
        // i / 16 + b gives runs of 16 equal bytes, which pack well. zipfloat gets the same bytes,
        // whatever floats they happen to form.
        for (size_t i = 0; i < samples.size(); i++)
          samples[i] = kind == 2 ? (char)random() : (char)(i / 16 + b);
        // For fields without bits the string is empty, so their kinds 1, 3 and 4 are plain smooth
        // blocks that read back normally. With bits, kind 4 clears them all, and the block then
        // reads as missing.
        for (size_t i = 0; i < bits.size(); i++) {
          if (kind == 1) bits[i] = i % 4 ? '\xff' : '\x0f';
          if (kind == 3) bits[i] = (char)random();
          if (kind == 4) bits[i] = 0;
        }
        PelyxData data = PelyxCreateData(field, (int)samples.size(), &samples[0], (int)bits.size(),
                                         bits.empty() ? nullptr : (unsigned char*)&bits[0], 0);
        data.from = (PelyxAddress)b * kBlockSamples;
        data.to = data.from + kBlockSamples;
        ASSERT_EQ(writer->write('w', data), PELYX_ACCESS_OK);
      }
    }
    writer->flush();
  }
  void TearDown() override { PelyxDestroy(file); }

  // Today's answer to a request of the whole block b with codec: the block read through a
  // disk store and, for a codec, compressed.
  std::string reference(PelyxField* field, int b, const std::string& codec) {
    MemoryBlock samples, bits;
    samples.resize(field->blockdim, __FILE__, __LINE__);
    bits.resize(field->bitfielddim, __FILE__, __LINE__);
    PelyxData data = PelyxCreateData(field, samples.size, samples.data, bits.size,
                                     bits.size ? bits.data : nullptr, 0);
    data.from = (PelyxAddress)b * kBlockSamples;
    data.to = data.from + kBlockSamples;
    SmartPtr<DiskAccess> disk(new DiskAccess(file, "r", false));
    // A block that was never written, or has no valid sample, cannot be read, and the server is
    // expected to answer not found for it.
    if (disk->read('r', data) != PELYX_ACCESS_OK) return kNotFound;
    disk->flush();
    MemoryBlock packedSamples, packedBits;
    // Raw sends the buffers as they were read; a codec turns both pointers to the packed ones.
    // Without validity bits packedBits stays empty, which makes pelyx-bitfield-size 0.
    const MemoryBlock* sent[2] = {&samples, &bits};
    if (codec != "raw") {
      PelyxPoint shape = PelyxCreatePoint(1);
      shape[0] = kBlockSamples;
      EXPECT_TRUE(Image::compress(codec, field->dtype, field->ndtype, shape, &samples,
                                  &packedSamples));
      if (bits.size) {
        EXPECT_TRUE(Image::compress(codec, 1, 1, shape, &bits, &packedBits));
      }
      sent[0] = &packedSamples;
      sent[1] = &packedBits;
    }
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(sent[0]->size + sent[1]->size) +
           "\r\nContent-Transfer-Encoding: binary\r\nContent-Type: application/octet-stream\r\n"
           "pelyx-bitfield-size: " + std::to_string(sent[1]->size) +
           "\r\npelyx-buffer-size: " + std::to_string(sent[0]->size) +
           "\r\npelyx-compression: " + codec + "\r\n\r\n" + Bytes(*sent[0]) + Bytes(*sent[1]);
  }

  ScratchDir dir;
  PelyxFile* file = nullptr;
};

TEST_F(StoredBlocks, WholeBlocksAreAnsweredAsTheStoreReadAndTheCodecGiveThem) {
  std::unique_ptr<ServerProcess> server(new ServerProcess(
      "<c port=\"PORT\" nthreads=\"4\"><d name=\"stored\" url=\"" + dir.file("stored.idx") +
          "\"/></c>",
      {}, kCappedAllocations));
  ASSERT_TRUE(server->start());
  // Counts the requests that are expected to return data, so that the test cannot pass on refusals
  // alone. 5 fields of 27 written blocks are 135; less 2 * 5 blocks without a valid sample that is
  // 125, and with 3 codecs 375.
  int answered = 0;
  for (int f = 0; f < file->nfields; f++) {
    PelyxField* field = &file->fields[f];
    for (int b = 0; b < kBlocks; b++) {
      for (const char* codec : {"", "raw", "zip"}) {
        SCOPED_TRACE(std::string(field->name) + " block " + std::to_string(b) + " '" + codec +
                     "'");
        // For the empty codec no compression parameter is sent, and the answer has to be the raw
        // one.
        const std::string expected = reference(field, b, *codec ? codec : "raw");
        const std::string query = std::string("field=") + field->name +
                                  "&from=" + std::to_string(b * kBlockSamples) +
                                  "&to=" + std::to_string((b + 1) * kBlockSamples) +
                                  (*codec ? std::string("&compression=") + codec : "");
        EXPECT_TRUE(Exchange(server->port, "GET /stored/hzdata?" + query + " HTTP/1.0\r\n\r\n") ==
                    expected);
        answered += expected != kNotFound;
      }
    }
  }
  // Five blocks of each field were never written; five of each field with bits hold no valid
  // sample.
  EXPECT_EQ(answered, 3 * (5 * (kBlocks - 5) - 2 * 5));
  EXPECT_EQ(server->stop(), 0);
}

// Reads of the cube through the server and straight from disk.
class NetworkReads : public HzDataPage {
 protected:
  void SetUp() override {
    // The base writes the dataset that startServer then names in the configuration.
    HzDataPage::SetUp();
    server = startServer();
  }

  SmartPtr<NetworkAccess> network(int connections, const char* codec) {
    return SmartPtr<NetworkAccess>(
        new NetworkAccess(URL("http://127.0.0.1:" + std::to_string(server->port) + "/cube"), codec,
                          kBitsPerBlock, "r", connections));
  }

  // The status of query's read through access, and the samples and bits it read.
  std::string read(PelyxAccess* access, PelyxField* f, PelyxQuery* query) {
    // The query is made on the local file, and access decides whether its blocks come from disk or
    // over HTTP. With the status in front, two reads are equal only if they also ended alike.
    QueryBuffers buffers(f, query, 0x5C);
    const int status = PelyxRead(file, access, query, buffers.data());
    return std::to_string(status) + ":" +
           std::string(buffers.samples.begin(), buffers.samples.end()) +
           std::string(buffers.bits.begin(), buffers.bits.end());
  }

  // A member of the derived class, so it is destroyed before the base's scratch directory.
  std::unique_ptr<ServerProcess> server;
};

TEST_F(NetworkReads, GiveWhatTheDiskGivesForBoxesAndPointListsWithTheSameGaps) {
  fs::remove(blockFile(4));
  fs::remove(blockFile(20));
  SmartPtr<DiskAccess> disk(new DiskAccess(file, "r", false));
  std::mt19937 random(7);
  for (int connections : {1, 8}) {
    for (const char* codec : {"", "zip"}) {
      SCOPED_TRACE(std::to_string(connections) + " connections, codec '" + codec + "'");
      SmartPtr<NetworkAccess> remote = network(connections, codec);
      int reads = 0;
      // A random box can miss the chosen level and give no query, so up to 60 draws are allowed
      // for 6 reads; the check of reads below fails if that was not enough.
      for (int i = 0; reads < 6 && i < 60; i++) {
        PelyxBox box;
        for (int axis = 0; axis < 5; axis++) {
          // The cube uses the first three of five axes, and the others stay at 0. min and max put
          // the two draws in order.
          const int a = axis < 3 ? (int)(random() % 32) : 0;
          const int b = axis < 3 ? (int)(random() % 32) : 0;
          box.p1[axis] = std::min(a, b);
          box.p2[axis] = std::max(a, b);
        }
        // Levels 0 to toh, or level toh alone.
        const int toh = (int)(random() % (file->maxh + 1));
        // i = 2, 5, 8 and so on ask for one level alone. Odd i reads u with its bits, even i reads
        // v.
        const int fromh = i % 3 == 2 ? toh : 0;
        PelyxField* f = field(i % 2 ? "u" : "v");
        Query query(PelyxCreateQuery(file, file->maxh, fromh, toh, box));
        if (!query.get()) continue;  // the box holds no sample of the level
        reads++;
        const std::string direct = read(disk->c_access, f, query.get());
        // A new query with the same arguments, since the first has already been used for a read.
        Query again(PelyxCreateQuery(file, file->maxh, fromh, toh, box));
        EXPECT_TRUE(read(remote->c_access, f, again.get()) == direct) << i;
      }
      EXPECT_EQ(reads, 6);
      std::vector<PelyxPoint> locs(300);
      for (PelyxPoint& p : locs) {
        p = PelyxCreatePoint(0);
        for (int axis = 0; axis < 3; axis++) p[axis] = (int)(random() % 32);
      }
      PelyxPoint n = PelyxCreatePoint(1);
      n[0] = (int)locs.size();
      for (const char* name : {"u", "v"}) {
        Query direct(PelyxCreateLocQuery(file, file->maxh, 0, file->maxh, n));
        Query remoteQuery(PelyxCreateLocQuery(file, file->maxh, 0, file->maxh, n));
        // Both queries borrow the vector's positions. The vector goes on owning them, so the
        // pointers are cleared before the queries are destroyed.
        direct->locs = remoteQuery->locs = locs.data();
        EXPECT_TRUE(read(remote->c_access, field(name), remoteQuery.get()) ==
                    read(disk->c_access, field(name), direct.get()))
            << name;
        direct->locs = remoteQuery->locs = nullptr;
      }
    }
  }
  EXPECT_GT(disk->c_access->read_bytes_failed, 0);  // the reads met the gaps
  EXPECT_EQ(server->stop(), 0);
}

TEST_F(NetworkReads, ACacheInFrontAnswersTheSecondReadWithoutARequest) {
  for (int connections : {1, 8}) {
    SCOPED_TRACE(connections);
    SmartPtr<NetworkAccess> remote = network(connections, "zip");
    // The memory cache is added before the server, so that it is asked first, and "rw" lets it
    // take in the blocks fetched from behind it. remote stays at hand for its counters.
    SmartPtr<MultiplexAccess> chain(new MultiplexAccess("rw"));
    chain->addDataProvider(new LRURamAccess(file, -1, kBitsPerBlock, "rw"));
    chain->addDataProvider(remote.get());
    PelyxBox box = PelyxCreateBox(PelyxCreatePoint(0), PelyxCreatePoint(0));
    for (int axis = 0; axis < 3; axis++) {
      box.p1[axis] = 3;
      box.p2[axis] = 27;
    }
    Query first(PelyxCreateQuery(file, file->maxh, 0, file->maxh, box));
    const std::string once = read(chain->c_access, field("u"), first.get());
    // substr takes two characters, so this works only while the finished status is a single digit.
    EXPECT_EQ(once.substr(0, 2), std::to_string(PELYX_QUERY_FINISHED) + ":");
    // Requests are counted by the pool if the access has one, otherwise by the access itself. The
    // count has to be above 0 after the first read and unchanged after the second, which covers
    // the same box with a new query.
    const int64_t requests = remote->pool ? remote->pool->nadded : remote->c_access->reads;
    EXPECT_GT(requests, 0);
    Query second(PelyxCreateQuery(file, file->maxh, 0, file->maxh, box));
    EXPECT_TRUE(read(chain->c_access, field("u"), second.get()) == once);
    EXPECT_EQ(remote->pool ? remote->pool->nadded : remote->c_access->reads, requests);
  }
  EXPECT_EQ(server->stop(), 0);
}

}  // namespace
