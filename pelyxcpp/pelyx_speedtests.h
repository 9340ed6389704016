// The speed tests of the command line: disk write and read rates in fixed-size blocks, and a
// pool of HTTP connections kept busy downloading one file. Each reads its options from the
// whole command line (Utils::getShellOption), logs under "MAIN" (the pool logs its own
// statistics) and returns the process's exit status.
#ifndef PELYXCPP_SPEEDTESTS_H
#define PELYXCPP_SPEEDTESTS_H

namespace PelyxCpp {

// "--filename" ("temp.bin"), "--blocksize" ("64kb"), "--filesize" ("1gb"): writes as many whole
// blocks of a fixed pseudo-random pattern as the file size holds and logs the rate. A regular
// file of that name is replaced by a new one of mode 0600; any other existing name (a device, a
// link) is opened as it is. -1 after an ERROR line for a block size outside 1 byte to
// 2 GiB - 1, a size text that does not begin with a digit (the file is then not touched), a
// file that cannot be opened or a failed write; else 0.
int TestWriteIO(int argc, const char** argv);

// "--filename" ("temp.bin"), "--blocksize" ("64kb"): reads the file to its end in blocks,
// logging the progress after every 1000 reads and once at the end. -1 after an ERROR line for a
// refused block size (as above), a file that cannot be opened or a failed read (the final line
// is logged first); else 0.
int TestReadIO(int argc, const char** argv);

// "--host" ("127.0.0.1"), "--port" ("80"): keeps 144 GETs of "/speedtest/block07.bin" in
// flight over at most 48 connections and logs the pool's statistics every second. Failed
// exchanges are replaced like finished ones. Never returns.
[[noreturn]] void TestSocket(int argc, const char** argv);

}  // namespace PelyxCpp

#endif
