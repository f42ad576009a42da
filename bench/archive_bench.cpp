// archive_bench: measures the archive component against plain zlib and against a plain read.
//
//   archive_bench verify ARCHIVE [--runs N]
//       Times OpenArchive, which reads the whole file for its CRC-32, from a warm cache.
//   archive_bench addfiles LEVEL LISTFILE [--runs N] [--timeout SECONDS]
//       Times AddFiles of the listed files into a new archive, each run in a fresh process (so its
//       peak resident memory is its own), side by side with plain zlib at the same level over the
//       same files: one stream per file, one thread, read and deflate only. That is what a plain
//       zlib writer of this format pays, and the sum of those streams (a body that does not shrink
//       counted at its own size) is the archive it would write, less registry and footer. A run
//       of AddFiles that outlasts the timeout (default 900 s) is killed and reported as hung.
//   archive_bench create LEVEL OUT LISTFILE [--min-mib N]
//       Writes an archive of the listed files with AddFiles, the list repeated until it holds at
//       least N MiB of input (for an archive big enough to time verification on).
//   archive_bench levels LISTFILE [--from N] [--to N] [--zlib 0]
//       What each libdeflate level (N to M, default 1 to 12) and zlib 6 and 9 make of the listed
//       files, per kind of data: every file cut into the archive writer's 2 MiB pieces, each piece
//       one stream of its own, a piece that does not shrink counted at its own size. The kinds are
//       the writer's: text (its first 4 KiB hold no NUL and few control bytes) together with pieces
//       under 4 KiB; ELF (programs and libraries, the rest of a file that starts with the ELF
//       magic); dense (first 4 KiB at 7.2 bits a byte or more: already-compressed data); and other.
//       Times are the compression's CPU seconds in one thread, which a busy machine barely skews.
//       --zlib 0 leaves zlib out (zlib 9 alone takes longer than libdeflate's levels 1 to 9).
//   archive_bench hashes [--mib N]
//       What checking N MiB (default 256) already in memory costs per byte: SHA-256 with the
//       processor's SHA extensions and with the portable code, against libdeflate's CRC-32 and
//       inflate of the same bytes (text-like, compressed at libdeflate's level 6), one thread.
//
// LEVEL is none, fastest, default or maximum. LISTFILE holds one path a line. Results are printed
// as key=value lines; rates are in MB/s of input (10^6 bytes). Timings are medians of the runs.
// This is a benchmark, not product code: it talks to the operating system directly where it
// needs a child process and its resource usage.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/format.h"
#include "archive/zlbarchive.h"
#include "platform/exception.h"
#include "platform/stringlist.h"
#include "trust/sha256.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double MB = 1e6;
constexpr std::size_t BlockSize = 65536;

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Print(const std::string& key, double value) {
  std::printf("%s=%.6g\n", key.c_str(), value);
}

void Print(const std::string& key, uint64_t value) {
  std::printf("%s=%llu\n", key.c_str(), static_cast<unsigned long long>(value));
}

mirvo::TFileCompressionLevel ParseLevel(const std::string& name) {
  static const std::map<std::string, mirvo::TFileCompressionLevel> levels = {
      {"none", mirvo::fcNone}, {"fastest", mirvo::fcFastest},
      {"default", mirvo::fcDefault}, {"maximum", mirvo::fcMaximum}};
  auto found = levels.find(name);
  if (found == levels.end()) Fail("unknown level '" + name + "' (none, fastest, default, maximum)");
  return found->second;
}

struct TInputFile {
  std::string Path;
  uint64_t Size = 0;
};

std::vector<TInputFile> ReadList(const std::string& listPath) {
  std::ifstream list(listPath);
  if (!list) Fail("cannot read the list " + listPath);
  std::vector<TInputFile> files;
  for (std::string line; std::getline(list, line);) {
    if (line.empty()) continue;
    std::error_code error;
    uint64_t size = fs::file_size(line, error);
    if (error) Fail("cannot stat " + line + ": " + error.message());
    files.push_back({line, size});
  }
  if (files.empty()) Fail("the list " + listPath + " names no files");
  return files;
}

uint64_t TotalSize(const std::vector<TInputFile>& files) {
  uint64_t total = 0;
  for (const auto& file : files) total += file.Size;
  return total;
}

mirvo::TStringList ToStringList(const std::vector<TInputFile>& files) {
  mirvo::TStringList list;
  for (const auto& file : files) list.Add(file.Path);
  return list;
}

struct TFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFileHandle = std::unique_ptr<std::FILE, TFileCloser>;

TFileHandle OpenForReading(const std::string& path) {
  TFileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) Fail("cannot open " + path + ": " + std::strerror(errno));
  return file;
}

// Reads every file once so that the timed runs start from a warm cache.
void WarmCache(const std::vector<TInputFile>& files) {
  std::vector<unsigned char> buffer(1 << 20);
  for (const auto& file : files) {
    TFileHandle handle = OpenForReading(file.Path);
    while (std::fread(buffer.data(), 1, buffer.size(), handle.get()) == buffer.size()) {
    }
  }
}

// A z_stream owner that ends the stream on every path.
class TDeflater {
 public:
  explicit TDeflater(int level) {
    if (deflateInit(&FStream, level) != Z_OK) Fail("deflateInit failed");
  }
  ~TDeflater() { deflateEnd(&FStream); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;
  z_stream& Stream() { return FStream; }

 private:
  z_stream FStream{};
};

// One zlib stream of a whole file at a level, read in blocks; returns the stream's length.
uint64_t DeflatedSize(const TInputFile& file, int level, std::vector<unsigned char>& input,
                      std::vector<unsigned char>& output) {
  TFileHandle handle = OpenForReading(file.Path);
  TDeflater deflater(level);
  z_stream& stream = deflater.Stream();
  uint64_t produced = 0;
  int flush = Z_NO_FLUSH;
  do {
    std::size_t got = std::fread(input.data(), 1, input.size(), handle.get());
    if (std::ferror(handle.get())) Fail("cannot read " + file.Path);
    flush = got < input.size() ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(got);
    int result = Z_OK;
    do {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) Fail("deflate failed on " + file.Path);
      produced += output.size() - stream.avail_out;
    } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  } while (flush != Z_FINISH);
  return produced;
}

struct TPlainResult {
  double Seconds = 0;
  uint64_t FloorBytes = 0;  // sum of the streams, a body that does not shrink at its own size
};

TPlainResult PlainZlib(const std::vector<TInputFile>& files, int level) {
  std::vector<unsigned char> input(BlockSize), output(BlockSize);
  TPlainResult result;
  auto start = Clock::now();
  for (const auto& file : files) {
    uint64_t streamBytes = DeflatedSize(file, level, input, output);
    result.FloorBytes += std::min(streamBytes, file.Size);
  }
  result.Seconds = SecondsSince(start);
  return result;
}

struct TAddFilesResult {
  double Seconds = 0;
  uint64_t ArchiveBytes = 0;
  uint64_t Errors = 0;
};

// CreateArchive + AddFiles into a path that must not exist yet.
TAddFilesResult AddFilesOnce(mirvo::TFileCompressionLevel level, const std::vector<TInputFile>& files,
                             const std::string& archivePath) {
  mirvo::TZLBArchive archive;
  archive.SetCompressionLevel(level);
  TAddFilesResult result;
  archive.OnErrorLogged = [&result](mirvo::TZLBArchive&, const std::string& message) {
    // Stored names repeat when a list is repeated on purpose; only lost files count.
    if (message.find("already exists") == std::string::npos) {
      ++result.Errors;
      std::fprintf(stderr, "archive_bench: %s\n", message.c_str());
    }
  };
  mirvo::TStringList list = ToStringList(files);
  archive.CreateArchive(archivePath);
  auto start = Clock::now();
  archive.AddFiles(list);
  result.Seconds = SecondsSince(start);
  archive.CloseArchive();
  result.ArchiveBytes = fs::file_size(archivePath);
  return result;
}

// --- Child process: AddFiles in a fresh process, for its own peak resident memory. ---

struct TChildResult {
  std::string Output;
  long MaxResidentKiB = 0;
};

// Runs this program again with arguments and collects its output and peak resident memory. A
// child that has not finished after timeoutSeconds is killed: a hung pass must not hang the run.
TChildResult RunSelf(const std::vector<std::string>& arguments, int timeoutSeconds) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) Fail(std::string("pipe: ") + std::strerror(errno));
  pid_t child = fork();
  if (child < 0) Fail(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  TChildResult result;
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  bool timedOut = false;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{pipeEnds[0], POLLIN, 0};
    int polled = left > 0 ? poll(&ready, 1, static_cast<int>(std::min<long long>(left, 60000))) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      if (Clock::now() < deadline) continue;
      timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.Output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeEnds[0]);
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) Fail(std::string("wait4: ") + std::strerror(errno));
  }
  if (timedOut) Fail("AddFiles did not finish within " + std::to_string(timeoutSeconds) + " s; the child was killed");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the AddFiles child process failed");
  result.MaxResidentKiB = usage.ru_maxrss;
  return result;
}

double ValueOf(const std::string& output, const std::string& key) {
  std::string prefix = key + "=";
  std::size_t at = output.find(prefix);
  if (at == std::string::npos) Fail("the child printed no " + key);
  return std::stod(output.substr(at + prefix.size()));
}

// --- Modes ---

int Verify(const std::string& archivePath, int runs) {
  uint64_t bytes = fs::file_size(archivePath);
  mirvo::TZLBArchive archive;
  archive.OpenArchive(archivePath);  // untimed: warms the cache and proves the archive sound
  archive.CloseArchive();
  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    archive.OpenArchive(archivePath);
    seconds.push_back(SecondsSince(start));
    archive.CloseArchive();
  }
  double median = Median(seconds);
  Print("archive_bytes", bytes);
  Print("verify_seconds", median);
  Print("verify_mbps", static_cast<double>(bytes) / MB / median);
  return 0;
}

int AddFilesChild(const std::string& levelName, const std::string& listPath, const std::string& out) {
  std::vector<TInputFile> files = ReadList(listPath);
  TAddFilesResult result = AddFilesOnce(ParseLevel(levelName), files, out);
  Print("seconds", result.Seconds);
  Print("archive_bytes", result.ArchiveBytes);
  Print("errors", result.Errors);
  return 0;
}

int AddFiles(const std::string& self, const std::string& levelName, const std::string& listPath, int runs,
             int timeoutSeconds) {
  mirvo::TFileCompressionLevel level = ParseLevel(levelName);
  std::vector<TInputFile> files = ReadList(listPath);
  uint64_t inputBytes = TotalSize(files);
  fs::path work = fs::temp_directory_path() / ("archive_bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  std::string archivePath = (work / "bench.zlb").string();

  WarmCache(files);
  std::vector<double> addSeconds, plainSeconds;
  uint64_t archiveBytes = 0, floorBytes = 0, errors = 0;
  long peakKiB = 0;
  try {
    // The two are interleaved so that a busy moment of the machine hits both alike.
    for (int run = 0; run < runs; ++run) {
      fs::remove(archivePath);
      TChildResult child = RunSelf({self, "addfiles-child", levelName, listPath, archivePath}, timeoutSeconds);
      addSeconds.push_back(ValueOf(child.Output, "seconds"));
      archiveBytes = static_cast<uint64_t>(ValueOf(child.Output, "archive_bytes"));
      errors = std::max(errors, static_cast<uint64_t>(ValueOf(child.Output, "errors")));
      peakKiB = std::max(peakKiB, child.MaxResidentKiB);

      TPlainResult plain = PlainZlib(files, mirvo::ZlibLevel(level));
      plainSeconds.push_back(plain.Seconds);
      floorBytes = plain.FloorBytes;
    }
  } catch (...) {
    fs::remove_all(work);
    throw;
  }
  fs::remove_all(work);

  double addRate = static_cast<double>(inputBytes) / MB / Median(addSeconds);
  double plainRate = static_cast<double>(inputBytes) / MB / Median(plainSeconds);
  Print("level", static_cast<uint64_t>(level));
  Print("files", static_cast<uint64_t>(files.size()));
  Print("input_bytes", inputBytes);
  Print("runs", static_cast<uint64_t>(runs));
  Print("addfiles_seconds", Median(addSeconds));
  Print("addfiles_mbps", addRate);
  Print("addfiles_errors", errors);
  Print("zlib_seconds", Median(plainSeconds));
  Print("zlib_mbps", plainRate);
  Print("rate_ratio", addRate / plainRate);
  Print("archive_bytes", archiveBytes);
  Print("zlib_floor_bytes", floorBytes);
  Print("overhead_percent",
        (static_cast<double>(archiveBytes) - static_cast<double>(floorBytes)) / static_cast<double>(floorBytes) * 100);
  Print("addfiles_peak_rss_kib", static_cast<uint64_t>(peakKiB));
  return 0;
}

int Create(const std::string& levelName, const std::string& out, const std::string& listPath, uint64_t minMiB) {
  if (fs::exists(out)) Fail(out + " exists already");
  std::vector<TInputFile> once = ReadList(listPath);
  uint64_t onceBytes = TotalSize(once);
  if (onceBytes == 0) Fail("the listed files are all empty");
  std::vector<TInputFile> files;
  uint64_t total = 0;
  do {
    files.insert(files.end(), once.begin(), once.end());
    total += onceBytes;
  } while (total < minMiB * 1024 * 1024);
  TAddFilesResult result = AddFilesOnce(ParseLevel(levelName), files, out);
  Print("files", static_cast<uint64_t>(files.size()));
  Print("input_bytes", total);
  Print("archive_bytes", result.ArchiveBytes);
  Print("seconds", result.Seconds);
  return result.Errors == 0 ? 0 : 1;
}

// --- levels -------------------------------------------------------------------------------------

// The archive writer's piece size and its look at a piece's first bytes (compressionpipeline.cpp).
constexpr std::size_t PieceBytes = std::size_t{2} << 20;
constexpr std::size_t HeadBytes = 4096;
constexpr std::size_t SmallPieceBytes = 4096;

enum TKind { kText, kElf, kDense, kOther, kKindCount };
const char* const KindNames[kKindCount] = {"text", "elf", "dense", "other"};

TKind KindOf(const unsigned char* data, std::size_t length, bool elfFile) {
  const std::size_t n = std::min(length, HeadBytes);
  uint32_t counts[256] = {};
  for (std::size_t i = 0; i < n; ++i) ++counts[data[i]];
  std::size_t control = 0;
  for (unsigned c = 1; c < 32; ++c)
    if (c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 27) control += counts[c];
  if ((counts[0] == 0 && control * 100 <= n) || length < SmallPieceBytes) return kText;
  if (elfFile) return kElf;
  double bits = 0;
  for (uint32_t count : counts) {
    if (count == 0) continue;
    const double p = static_cast<double>(count) / static_cast<double>(n);
    bits -= p * std::log2(p);
  }
  return n >= 1024 && bits >= 7.2 ? kDense : kOther;
}

struct TLevelTally {
  uint64_t Input = 0, Output = 0;
  double CpuSeconds = 0;
};

struct TCompressorFree {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

int Levels(const std::string& listPath, int from, int to, bool withZlib) {
  if (from < 1 || to > 12 || from > to) Fail("levels run from 1 to 12");
  std::vector<TInputFile> files = ReadList(listPath);
  // Compressors: libdeflate FROM..TO, then zlib 6 and zlib 9.
  std::vector<std::string> names;
  std::vector<std::unique_ptr<libdeflate_compressor, TCompressorFree>> compressors;
  for (int level = from; level <= to; ++level) {
    compressors.emplace_back(libdeflate_alloc_compressor(level));
    if (!compressors.back()) Fail("libdeflate has no level " + std::to_string(level));
    names.push_back("libdeflate-" + std::to_string(level));
  }
  const int zlibLevels[] = {6, 9};
  if (withZlib)
    for (int level : zlibLevels) names.push_back("zlib-" + std::to_string(level));
  std::vector<std::vector<TLevelTally>> tally(kKindCount, std::vector<TLevelTally>(names.size()));
  uint64_t pieces[kKindCount] = {};
  std::vector<unsigned char> content, packed;
  for (const auto& file : files) {
    content.resize(file.Size);
    if (file.Size > 0) {
      TFileHandle handle = OpenForReading(file.Path);
      if (std::fread(content.data(), 1, content.size(), handle.get()) != content.size()) Fail("cannot read " + file.Path);
    }
    const bool elf = file.Size >= 4 && std::memcmp(content.data(), "\x7f" "ELF", 4) == 0;
    for (std::size_t at = 0; at < file.Size; at += PieceBytes) {
      const std::size_t length = std::min<std::size_t>(PieceBytes, file.Size - at);
      const unsigned char* piece = content.data() + at;
      const TKind kind = KindOf(piece, length, elf);
      ++pieces[kind];
      packed.resize(compressBound(static_cast<uLong>(length)) + 1024);
      for (std::size_t c = 0; c < names.size(); ++c) {
        const double start = CpuSeconds();
        std::size_t produced;
        if (c < compressors.size()) {
          produced = libdeflate_zlib_compress(compressors[c].get(), piece, length, packed.data(), packed.size());
        } else {
          uLongf room = static_cast<uLongf>(packed.size());
          if (compress2(packed.data(), &room, piece, static_cast<uLong>(length), zlibLevels[c - compressors.size()]) != Z_OK)
            Fail("zlib failed on " + file.Path);
          produced = room;
        }
        TLevelTally& t = tally[kind][c];
        t.CpuSeconds += CpuSeconds() - start;
        t.Input += length;
        t.Output += produced == 0 ? length : std::min(produced, length);
      }
    }
  }
  std::printf("%-6s %-14s %8s %14s %14s %8s %9s %9s\n", "kind", "compressor", "pieces", "input_bytes",
              "output_bytes", "ratio", "cpu_s", "MB/s");
  std::vector<TLevelTally> all(names.size());
  for (int kind = 0; kind <= kKindCount; ++kind) {
    for (std::size_t c = 0; c < names.size(); ++c) {
      const TLevelTally& t = kind < kKindCount ? tally[kind][c] : all[c];
      if (kind < kKindCount) {
        all[c].Input += t.Input;
        all[c].Output += t.Output;
        all[c].CpuSeconds += t.CpuSeconds;
      }
      if (t.Input == 0) continue;
      uint64_t count = 0;
      for (int k = 0; k < kKindCount; ++k) count += kind == kKindCount || k == kind ? pieces[k] : 0;
      std::printf("%-6s %-14s %8llu %14llu %14llu %8.4f %9.2f %9.1f\n", kind < kKindCount ? KindNames[kind] : "all",
                  names[c].c_str(), static_cast<unsigned long long>(count), static_cast<unsigned long long>(t.Input),
                  static_cast<unsigned long long>(t.Output), static_cast<double>(t.Output) / static_cast<double>(t.Input),
                  t.CpuSeconds, t.CpuSeconds > 0 ? static_cast<double>(t.Input) / MB / t.CpuSeconds : 0.0);
    }
  }
  return 0;
}

int Hashes(uint64_t mib, int runs) {
  const std::size_t size = static_cast<std::size_t>(mib) << 20;
  std::vector<uint8_t> data(size);
  // Text-like bytes: words from a small vocabulary, so inflate has work of the usual kind.
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "install ", "maker ", "zlib "};
  uint32_t state = 1;
  for (std::size_t at = 0; at < size;) {
    state = state * 1103515245u + 12345u;
    for (const char* w = words[(state >> 16) % 7]; *w && at < size; ++w) data[at++] = static_cast<uint8_t>(*w);
  }
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(libdeflate_alloc_compressor(6),
                                                                                     libdeflate_free_compressor);
  std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(compressor.get(), size));
  packed.resize(libdeflate_zlib_compress(compressor.get(), data.data(), size, packed.data(), packed.size()));
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  std::vector<uint8_t> inflated(size);
  auto rate = [&](const std::string& key, const std::function<void()>& work) {
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
      const auto start = Clock::now();
      work();
      seconds.push_back(SecondsSince(start));
    }
    Print(key + "_mb_per_s", static_cast<double>(size) / MB / Median(seconds));
  };
  uint32_t sink = 0;
  auto sha = [&] {
    const mirvo::TSha256Digest digest = mirvo::Sha256(data.data(), size);
    sink += digest[0];
  };
  mirvo::UsePortableSha256(false);
  std::printf("sha256_engine=%s\n", mirvo::Sha256Engine() == mirvo::TSha256Engine::ShaExtensions ? "sha-extensions" : "portable");
  rate("sha256", sha);
  mirvo::UsePortableSha256(true);
  rate("sha256_portable", sha);
  mirvo::UsePortableSha256(false);
  rate("crc32", [&] { sink += libdeflate_crc32(0, data.data(), size); });
  rate("inflate", [&] {
    sink += libdeflate_zlib_decompress(decompressor.get(), packed.data(), packed.size(), inflated.data(), size, nullptr);
  });
  std::printf("ignore=%u\n", sink & 1);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: archive_bench verify ARCHIVE [--runs N]\n"
               "       archive_bench addfiles LEVEL LISTFILE [--runs N] [--timeout SECONDS]\n"
               "       archive_bench create LEVEL OUT LISTFILE [--min-mib N]\n"
               "       archive_bench levels LISTFILE [--from N] [--to N] [--zlib 0]\n"
               "       archive_bench hashes [--mib N] [--runs N]\n"
               "LEVEL: none, fastest, default, maximum\n");
  return 2;
}

// Takes "--NAME VALUE" out of the arguments; the default when absent.
uint64_t TakeOption(std::vector<std::string>& arguments, const std::string& name, uint64_t fallback) {
  auto found = std::find(arguments.begin(), arguments.end(), name);
  if (found == arguments.end()) return fallback;
  if (found + 1 == arguments.end()) Fail(name + " needs a value");
  uint64_t value = std::stoull(*(found + 1));
  arguments.erase(found, found + 2);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    int runs = static_cast<int>(TakeOption(arguments, "--runs", 3));
    uint64_t minMiB = TakeOption(arguments, "--min-mib", 0);
    int timeoutSeconds = static_cast<int>(TakeOption(arguments, "--timeout", 900));
    int from = static_cast<int>(TakeOption(arguments, "--from", 1));
    int to = static_cast<int>(TakeOption(arguments, "--to", 12));
    bool withZlib = TakeOption(arguments, "--zlib", 1) != 0;
    uint64_t hashMiB = TakeOption(arguments, "--mib", 256);
    if (runs < 1) Fail("--runs must be at least 1");
    if (arguments.empty()) return Usage();
    const std::string& mode = arguments[0];
    if (mode == "verify" && arguments.size() == 2) return Verify(arguments[1], runs);
    if (mode == "addfiles" && arguments.size() == 3) return AddFiles(argv[0], arguments[1], arguments[2], runs, timeoutSeconds);
    if (mode == "addfiles-child" && arguments.size() == 4)
      return AddFilesChild(arguments[1], arguments[2], arguments[3]);
    if (mode == "create" && arguments.size() == 4) return Create(arguments[1], arguments[2], arguments[3], minMiB);
    if (mode == "levels" && arguments.size() == 2) return Levels(arguments[1], from, to, withZlib);
    if (mode == "hashes" && arguments.size() == 1) return Hashes(hashMiB, runs);
    return Usage();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "archive_bench: %s\n", error.what());
    return 1;
  }
}
