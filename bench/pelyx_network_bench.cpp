// Box queries through a data server on loopback, started in this process, over a 256 x 256 x 256
// uint8 volume in blocks of 2^16 samples, stored raw and "zip": the whole box and a
// 128 x 128 x 128 sub-box at full resolution and 3 levels coarser, read through a DiskAccess,
// through a NetworkAccess of 1 connection asking for raw samples and for "zip", and of 8
// connections asking for raw samples, and as one answer of the query page asking for raw samples
// and for "zip". Each reports samples per second of wall-clock time, the block requests of one
// read and the time of a memcpy of the same bytes; query-page reads report the bytes sent.
// Beside them, the whole volume refined from 9 levels below its finest to the finest by a
// remote Query (one level per step, asking raw or "zip") and by a Query over a DiskAccess,
// with the bytes the remote one was sent.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyx_bench_support.h"
#include "pelyx_raw_client.h"
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/access/pelyx_access_network.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/database/pelyx_server.h"
#include "pelyxcpp/database/pelyx_volume.h"
#include "pelyxcpp/image/pelyx_image.h"
#include "pelyxcpp/net/pelyx_request.h"
#include "pelyxcpp/net/pelyx_response.h"
#include "pelyxcpp/net/pelyx_socket.h"

using PelyxCpp::Access;
using PelyxCpp::DiskAccess;
using PelyxCpp::Image;
using PelyxCpp::Matrix;
using PelyxCpp::MemoryBlock;
using PelyxCpp::NetworkAccess;
using PelyxCpp::Point;
using PelyxCpp::QueryStatus;
using PelyxCpp::Request;
using PelyxCpp::Response;
using PelyxCpp::Socket;
using PelyxCpp::Volume;
using PelyxCpp::Server;
using PelyxCpp::SmartPtr;
using PelyxCpp::URL;

namespace {

constexpr int kSide = 256;

// The volume twice in a temporary directory, "raw" and "zip", each written whole and opened
// here, and the data server that serves both.
class Served {
 public:
  Served() : port(FreeLoopbackPort()) {
    PelyxInitialize();
    std::string pattern = (std::filesystem::temp_directory_path() / "pelyx-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    raw = Create("raw", "f 1*uint8");
    zip = Create("zip", "f 1*uint8 compressed");
    std::ofstream(dir_ + "/web.config")
        << "<c port=\"" << port << "\" nthreads=\"16\"><d name=\"raw\" url=\"" << dir_
        << "/raw.idx\"/><d name=\"zip\" url=\"" << dir_ << "/zip.idx\"/></c>\n";
    server = new Server(dir_ + "/web.config");
    server->start(true);
  }
  ~Served() {
    PelyxDestroy(raw);
    PelyxDestroy(zip);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The header of the dataset of name, "raw" or "zip".
  std::string header(const char* name) const { return dir_ + "/" + name + ".idx"; }

  int port;
  PelyxFile* raw;
  PelyxFile* zip;
  SmartPtr<Server> server;  // lives with its pages until the process ends

 private:
  PelyxFile* Create(const std::string& name, const char* fields) {
    const std::string header = dir_ + "/" + name + ".idx";
    PelyxCreate(header.c_str(), fields, nullptr, 16, 0, nullptr, Cube(0, kSide - 1), 0, 0, nullptr);
    PelyxFile* file = PelyxOpen(header.c_str());
    // A smooth volume, so that the codec has something to shrink.
    std::vector<unsigned char> samples((size_t)kSide * kSide * kSide);
    for (int z = 0; z < kSide; z++)
      for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++)
          samples[((size_t)z * kSide + y) * kSide + x] = (unsigned char)((x + 2 * y + 3 * z) / 6);
    PelyxAccess* access = PelyxCreateAccess(file);
    PelyxQuery* query = PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box);
    PelyxWrite(file, access, query,
               PelyxCreateData(file->fields, (int)samples.size(), samples.data(), 0, nullptr, 0));
    PelyxDestroyQuery(file, query);
    PelyxDestroyAccess(access);
    return file;
  }

  std::string dir_;
};

Served& TheServer() {
  static Served served;
  return served;
}

enum Through { kDisk, kOneRaw, kOneZip, kEightRaw };

// Block requests so far: reads of the record, or exchanges queued on the pool.
int64_t Requests(Access* access) {
  NetworkAccess* network = dynamic_cast<NetworkAccess*>(access);
  return network && network->pool ? network->pool->nadded : access->c_access->reads;
}

// Reads the cube [from, to] of the stored dataset at levels 0 to maxh - coarser.
void Read(benchmark::State& state, bool zipped, Through through, int from, int to, int coarser) {
  Served& served = TheServer();
  PelyxFile* file = zipped ? served.zip : served.raw;
  SmartPtr<Access> access;
  if (through == kDisk) {
    access = new DiskAccess(file, "r", false);
  } else {
    const URL url("http://127.0.0.1:" + std::to_string(served.port) + (zipped ? "/zip" : "/raw"));
    access = new NetworkAccess(url, through == kOneZip ? "zip" : "", file->bitsperblock, "r",
                               through == kEightRaw ? 8 : 1);
  }
  PelyxQuery* query =
      PelyxCreateQuery(file, file->maxh, 0, file->maxh - coarser, Cube(from, to));
  std::vector<unsigned char> buffer((size_t)query->totsamples);
  const PelyxData data =
      PelyxCreateData(file->fields, (int)buffer.size(), buffer.data(), 0, nullptr, 0);
  int64_t requests = 0;
  for (auto _ : state) {
    query->currenth = -1;
    const int64_t before = Requests(access.get());
    if (PelyxRead(file, access->c_access, query, data) != PELYX_QUERY_FINISHED)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buffer.data());
    requests = Requests(access.get()) - before;
  }
  state.counters["samples_per_s"] =
      benchmark::Counter((double)query->totsamples, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["block_requests"] = (double)requests;
  state.counters["memcpy_ms"] = MemcpyMs((size_t)query->totsamples);
  PelyxDestroyQuery(file, query);
}

// One "/getdata" answer of field f over box at levels fromh to toh of the dataset of name,
// asking for codec, decoded into samples; the bytes of its body, -1 when it failed.
int64_t GetData(const char* name, const char* codec, PelyxBox box, int fromh, int toh,
                MemoryBlock& samples) {
  Served& served = TheServer();
  Request request(std::string("/") + name + "/getdata", "GET");
  request.params["session"] = "1";
  request.params["maxh"] = std::to_string(served.raw->maxh);
  request.params["mode"] = "1";
  request.params["fromh"] = std::to_string(fromh);
  request.params["toh"] = std::to_string(toh);
  request.params["field"] = "f";
  request.params["compression"] = codec;
  request.params["box"] = PelyxCpp::String::format("%d %d %d %d %d %d", box.p1[0], box.p1[1],
                                                   box.p1[2], box.p2[0], box.p2[1], box.p2[2]);
  Socket socket;
  if (!socket.open("127.0.0.1", served.port) || !socket.writeHeader(request.toString(), "wt"))
    return -1;
  const Response response = Response::fromString(socket.readHeader());
  const int size = atoi(response.getHeader("pelyx-buffer-size", "0").c_str());
  MemoryBlock body;
  if (response.status != 200 || !body.resize(size, __FILE__, __LINE__) ||
      (size && !socket.read((char*)body.data, 0, size, "rb")))
    return -1;
  PelyxQuery* query = PelyxCreateQuery(served.raw, served.raw->maxh, fromh, toh, box);
  const bool decoded =
      query && samples.resize(query->totsamples, __FILE__, __LINE__) &&
      Image::uncompress(response.getHeader("pelyx-compression", ""), 8, 1, query->nsamples, &body,
                        &samples);
  PelyxDestroyQuery(served.raw, query);
  return decoded ? size : -1;
}

// Reads the cube [from, to] at levels 0 to maxh - coarser as one query-page answer.
void ReadPage(benchmark::State& state, bool zipped, const char* codec, int from, int to,
              int coarser) {
  const int toh = TheServer().raw->maxh - coarser;
  MemoryBlock samples;
  int64_t sent = 0;
  for (auto _ : state) {
    sent = GetData(zipped ? "zip" : "raw", codec, Cube(from, to), 0, toh, samples);
    if (sent < 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(samples.data);
  }
  state.counters["samples_per_s"] =
      benchmark::Counter((double)samples.size, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["block_requests"] = 0;
  state.counters["bytes_sent"] = (double)sent;
  state.counters["memcpy_ms"] = MemcpyMs((size_t)samples.size);
}

// A query of the whole volume whose view needs its finest level, 9 levels below it at first.
SmartPtr<PelyxCpp::Query> WholeVolumeQuery(Volume& volume, Access* access, const char* codec) {
  SmartPtr<PelyxCpp::Query> query(new PelyxCpp::Query(&volume, access));
  query->compression_uint8 = codec;
  query->params.view = Matrix::scale(Point(2, 2, 1.0 / 512));
  query->params.viewport = {0, 0, 1024, 1024};
  query->setBox(1.0);
  query->params.field = "f";
  query->params.deltah = 9;
  return query;
}

// Refines the whole volume to its finest level by a remote Query asking for codec, or by a Query
// over a DiskAccess when codec is null; MB/s of the finest samples over the whole run.
void Refine(benchmark::State& state, bool zipped, const char* codec) {
  Served& served = TheServer();
  const char* name = zipped ? "zip" : "raw";
  Volume volume;
  volume.setVf(PelyxOpen(served.header(name).c_str()));
  volume.url = PelyxCpp::URL("http://127.0.0.1:" + std::to_string(served.port) + "/" + name);
  SmartPtr<Access> disk;
  if (!codec) disk = new DiskAccess(volume.vf, "r", false);
  SmartPtr<PelyxCpp::Query> query = WholeVolumeQuery(volume, disk.get(), codec ? codec : "");
  int steps = 0;
  for (auto _ : state) {
    query->getData();
    for (steps = 1; query->status.wait(QueryStatus::Idle, "Bench") && !query->done; steps++)
      query->getMore();
    benchmark::DoNotOptimize(query->data->buffer.data);
  }
  const int64_t bytes = query->data->buffer.size;
  state.counters["MB_per_s"] = benchmark::Counter(
      (double)bytes / 1048576, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["steps"] = steps - 1;
  if (codec) {
    // The remote query's requests again: the first levels, then one level per step.
    const PelyxBox box = Cube(0, kSide - 1);
    const int toh = volume.vf->maxh - 9;
    MemoryBlock samples;
    int64_t sent = GetData(name, codec, box, 0, toh, samples);
    for (int h = toh + 1; h <= volume.vf->maxh; h++)
      sent += GetData(name, codec, box, h, h, samples);
    state.counters["bytes_sent"] = (double)sent;
  }
  query = nullptr;
}

}  // namespace

// Names read like "zip_sub_coarse3_net8_raw": stored codec, box, levels, way of reading.
int main(int argc, char** argv) {
  const struct {
    const char* name;
    int from, to;
  } boxes[] = {{"whole", 0, kSide - 1}, {"sub", 64, 191}};
  const struct {
    const char* name;
    int coarser;
  } levels[] = {{"full", 0}, {"coarse3", 3}};
  const struct {
    const char* name;
    Through through;
  } ways[] = {
      {"disk", kDisk}, {"net1_raw", kOneRaw}, {"net1_zip", kOneZip}, {"net8_raw", kEightRaw}};
  for (bool zipped : {false, true})
    for (const auto& box : boxes)
      for (const auto& level : levels)
        for (const auto& way : ways) {
          const std::string name = std::string(zipped ? "zip_" : "raw_") + box.name + "_" +
                                   level.name + "_" + way.name;
          benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
            Read(state, zipped, way.through, box.from, box.to, level.coarser);
          })->Unit(benchmark::kMillisecond)->UseRealTime();
        }
  for (bool zipped : {false, true}) {
    const std::string stored = zipped ? "zip_" : "raw_";
    for (const auto& box : boxes)
      for (const auto& level : levels)
        for (const char* codec : {"raw", "zip"}) {
          const std::string name = stored + box.name + "_" + level.name + "_getdata_" + codec;
          benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
            ReadPage(state, zipped, codec, box.from, box.to, level.coarser);
          })->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    const struct {
      const char* name;
      const char* codec;  // null: the local query
    } refiners[] = {{"local", nullptr}, {"remote_raw", "raw"}, {"remote_zip", "zip"}};
    for (const auto& refiner : refiners)
      benchmark::RegisterBenchmark((stored + "refine9_" + refiner.name).c_str(),
                                   [=](benchmark::State& state) {
                                     Refine(state, zipped, refiner.codec);
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
