// The locating reader; see archivereader.h.
#include "archive/archivereader.h"

#include <zlib.h>

#if __has_include(<libdeflate.h>)
#include <libdeflate.h>
#define MIRVO_FAST_INFLATE 1
#endif

#include <algorithm>
#include <memory>
#include <cstdio>
#include <limits>
#include <optional>

#include "archive/chaininfo.h"
#include "archive/crc32.h"
#include "archive/inflater.h"
#include "archive/registry.h"
#include "platform/exception.h"
#include "platform/filestream.h"

namespace mirvo {

namespace {

constexpr int64_t BlockSize = 65536;
// Deflate cannot expand data more than about 1032 to 1; a registry claiming more is a lie.
constexpr int64_t MaxInflateRatio = 1032;
constexpr const char* SReadCancelled = "Cancelled";
// The longest chain entry read: MaxChainArchives lines and more.
constexpr int64_t MaxChainTextSize = int64_t{4} << 20;

[[noreturn]] void Corrupt(const std::string& message) { throw Exception(message, TErrorKind::Corrupt); }

// A read-only window onto [start, start + length) of another stream, so that the registry
// readers, which read from the current position in large blocks, cannot stray past the registry.
class TRangeStream : public TStream {
 public:
  TRangeStream(TStream& base, int64_t start, int64_t length) : FBase(base), FStart(start), FLength(length) {}
  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = std::min(count, FLength - FPosition);
    if (n <= 0) return 0;
    FBase.SetPosition(FStart + FPosition);
    int64_t got = FBase.Read(buffer, n);
    FPosition += got;
    return got;
  }
  void Write(const void*, int64_t) override { throw Exception(SWriteError, TErrorKind::Io); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == TSeekOrigin::Beginning ? 0 : origin == TSeekOrigin::Current ? FPosition : FLength;
    if (base + offset < 0) throw Exception(SReadError, TErrorKind::Io);
    FPosition = base + offset;
    return FPosition;
  }
  int64_t Size() override { return FLength; }
  void SetSize(int64_t) override { throw Exception(SWriteError, TErrorKind::Io); }

 private:
  TStream& FBase;
  int64_t FStart;
  int64_t FLength;
  int64_t FPosition = 0;
};


std::string EntryError(const TArchiveEntry& entry, const std::string& what) {
  return EntryDisplayName(entry) + ": " + what;
}

}  // namespace

std::string PrintableText(const std::string& text) {
  std::string printable;
  printable.reserve(text.size());
  auto escape = [&](unsigned char c) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    printable += escaped;
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t at = 0; at < size;) {
    unsigned char c = bytes[at];
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) escape(c);
      else printable += static_cast<char>(c);
      ++at;
      continue;
    }
    // The length of a well-formed UTF-8 sequence starting here (RFC 3629: no overlong forms, no
    // surrogates, nothing above U+10FFFF), or 0.
    size_t length = 0;
    uint32_t lowest = 0;
    if (c >= 0xC2 && c <= 0xDF) length = 2, lowest = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, lowest = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, lowest = 0x10000;
    uint32_t code = length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
    for (size_t i = 1; i < length; ++i) {
      if (at + i >= size || (bytes[at + i] & 0xC0) != 0x80) {
        length = 0;
        break;
      }
      code = code << 6 | (bytes[at + i] & 0x3Fu);
    }
    if (length != 0 && (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) length = 0;
    // C1 controls (U+0080 to U+009F) act on terminals as their escape sequences do.
    if (length == 0 || code <= 0x9F) {
      for (size_t i = 0; i < std::max<size_t>(length, 1); ++i) escape(bytes[at + i]);
      at += std::max<size_t>(length, 1);
      continue;
    }
    printable.append(text, at, length);
    at += length;
  }
  return printable;
}

std::string EntryDisplayName(const TArchiveEntry& entry) {
  std::string text = PrintableText(entry.FilePath + entry.FileName);
  return text.empty() ? std::string("(unnamed entry)") : text;
}

const char* StorageMethodName(const TArchiveEntry& entry) {
  return entry.StoredRaw == 1 ? "stored" : entry.StoredRaw == 0 ? "deflate" : "unknown";
}

TArchiveReader::TArchiveReader() = default;
TArchiveReader::~TArchiveReader() = default;

void TArchiveReader::Close() {
  FStream.reset();
  FName.clear();
  FFooter = TArchiveFooter{};
  FEntries.clear();
  FArchives.clear();
  FArchiveStart = FArchiveSize = 0;
  FWindowsInstaller = false;
  FConcurrentReads = false;
}

void TArchiveReader::ThrowIfCancelled() const {
  if (CancelRequested()) throw Exception(SReadCancelled, TErrorKind::Cancelled);
}

void TArchiveReader::Open(const std::string& path) {
  Close();
  auto file = std::make_unique<TFileStream>(path, TFileMode::OpenReadShareDenyWrite);
  Open(std::move(file), path);
}

void TArchiveReader::Open(std::unique_ptr<TStream> stream, const std::string& name) {
  Close();
  FStream = std::move(stream);
  FName = name;
  FConcurrentReads = FStream->ReadsAtConcurrently();
  try {
    Locate();
    LoadRegistry();
    LoadChain();
    CheckBodiesApart();
  } catch (...) {
    Close();
    throw;
  }
}

int64_t TArchiveReader::CertificateTableStart(bool& portableExecutable) {
  // The PE layout: "MZ", the PE header's offset at 0x3C; "PE\0\0", the 20-byte file header, then
  // the optional header, whose data directories (8 bytes each) start at 96 (PE32) or 112 (PE32+);
  // the fifth is the security directory, a file offset and a length.
  const int64_t fileSize = FStream->Size();
  uint8_t dos[64];
  portableExecutable = false;
  if (fileSize < 64 || FStream->ReadAt(0, dos, 64) != 64 || dos[0] != 'M' || dos[1] != 'Z') return -1;
  portableExecutable = true;
  const int64_t pe = ReadLE32(dos + 0x3C);
  uint8_t header[24 + 112 + 5 * 8];
  if (pe + static_cast<int64_t>(sizeof header) > fileSize ||
      FStream->ReadAt(pe, header, sizeof header) != static_cast<int64_t>(sizeof header))
    return -1;
  if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0) return -1;
  const unsigned optionalSize = header[20] | header[21] << 8;
  const uint8_t* optional = header + 24;
  const unsigned magic = optional[0] | optional[1] << 8;
  const size_t directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
  if (directories == 0 || optionalSize < directories + 5 * 8) return -1;
  if (ReadLE32(optional + directories - 4) < 5) return -1;  // NumberOfRvaAndSizes
  const int64_t start = ReadLE32(optional + directories + 4 * 8);
  const int64_t length = ReadLE32(optional + directories + 4 * 8 + 4);
  if (length < 8 || start < pe + 24 + optionalSize || start + length != fileSize) return -1;
  return start;
}

void TArchiveReader::Locate() {
  const int64_t fileSize = FStream->Size();
  bool portableExecutable = false;
  const int64_t table = CertificateTableStart(portableExecutable);
  auto found = [&](const TPlace& place) {
    FArchives.assign(1, place);
    FFooter = place.Footer;
    FArchiveStart = place.Start;
    FArchiveSize = place.Size;
  };
  if (table < 0 && !portableExecutable) {
    found(LocateBefore(fileSize));
    FWindowsInstaller = false;
    return;
  }
  // Signing tools align the table to 8 bytes with zeros behind the archive: up to 7 of them. A
  // signature removed again (osslsigncode remove-signature) takes the table and leaves the zeros.
  const int64_t end = table < 0 ? fileSize : table;
  uint8_t padding[8] = {};
  const int64_t before = std::min<int64_t>(end, 7);
  if (FStream->ReadAt(end - before, padding, before) != before) Corrupt("the archive in " + FName + " is cut short");
  std::string firstError;
  for (int64_t zeros = 0; zeros <= before; ++zeros) {
    if (zeros > 0 && padding[before - zeros] != 0) break;
    try {
      found(LocateBefore(end - zeros));
      FWindowsInstaller = FArchiveStart >= 64;
      return;
    } catch (const Exception& e) {
      if (e.Kind() != TErrorKind::Corrupt) throw;
      if (firstError.empty()) firstError = e.Message();
    }
  }
  Corrupt(firstError);
}

TArchiveReader::TPlace TArchiveReader::LocateBefore(int64_t end) {
  if (end < ArchiveFooterSize)
    Corrupt("no archive found in " + FName + " (the file is shorter than an archive footer)");
  uint8_t footerBytes[ArchiveFooterSize];
  if (FStream->ReadAt(end - ArchiveFooterSize, footerBytes, ArchiveFooterSize) != ArchiveFooterSize)
    Corrupt("no archive found in " + FName + " (the footer cannot be read)");
  TPlace place;
  place.Footer = TArchiveFooter::Decode(footerBytes);
  const TArchiveFooter& footer = place.Footer;

  // Archive start = end - footer - registry - data area; each term checked on its own.
  const bool compressed = footer.RegistryCompressed != 0;
  const int64_t entryCount = footer.EntryCount;
  const int64_t inflatedRegistry = entryCount * ArchiveEntrySize;
  place.RegistryLength = footer.RegistryLength();
  if (entryCount < 0 || footer.RegistryOffset < 0 || place.RegistryLength < 0 ||
      inflatedRegistry > std::numeric_limits<int32_t>::max())
    Corrupt("no archive found in " + FName + " (the footer holds impossible sizes)");
  place.Start = end - ArchiveFooterSize - place.RegistryLength - footer.RegistryOffset;
  if (place.Start < 0) Corrupt("no archive found in " + FName + " (the footer's sizes exceed the file)");
  place.Size = end - place.Start;
  if (compressed && inflatedRegistry > place.RegistryLength * MaxInflateRatio + MaxInflateRatio)
    Corrupt("no archive found in " + FName + " (the file list claims more entries than it can hold)");
  if (entryCount > MaxRegistryEntries)
    Corrupt("the archive in " + FName + " lists " + std::to_string(entryCount) + " files, more than the " +
            std::to_string(MaxRegistryEntries) + " an installer may hold");

  // The CRC over every archive byte before the footer, before anything else is believed.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(BlockSize * 4, std::max<int64_t>(place.Size, 1))));
  uint32_t crc = 0;
  int64_t offset = 0;
  const int64_t covered = place.Size - ArchiveFooterSize;
  while (offset < covered) {
    ThrowIfCancelled();
    int64_t piece = std::min<int64_t>(covered - offset, static_cast<int64_t>(buffer.size()));
    ReadArchiveBytes(place, offset, buffer.data(), piece);
    crc = Crc32(crc, buffer.data(), static_cast<size_t>(piece));
    offset += piece;
  }
  if (crc != footer.ArchiveCRC) Corrupt("the archive in " + FName + " is damaged (CRC-32 mismatch)");
  return place;
}

void TArchiveReader::LoadRegistry() {
  FEntries.clear();
  for (size_t k = 0; k < FArchives.size(); ++k) {
    const TPlace& place = FArchives[k];
    if (k > 0) FEntries.StartArchive();
    TRangeStream registry(*FStream, place.Start + place.Footer.RegistryOffset, place.RegistryLength);
    try {
      ReadRegistryExactly(registry, place.Footer.EntryCount, place.Footer.RegistryCompressed != 0, FEntries, true);
    } catch (const Exception& e) {
      Corrupt("the file list of the archive in " + FName + " cannot be read (" + e.Message() + ")");
    }
  }
}

void TArchiveReader::LoadChain() {
  // Only the last archive is loaded yet: every entry is its own.
  std::optional<size_t> found;
  for (size_t i = 0; i < FEntries.size(); ++i) {
    if (!IsChainEntry(FEntries[i])) continue;
    if (found) Corrupt("the archive in " + FName + " is damaged (two chain entries)");
    found = i;
  }
  if (!found) return;
  const TArchiveEntry entry = FEntries[*found];
  const std::string source = FName + ": " + EntryDisplayName(entry);
  if (entry.UncompressedSize > MaxChainTextSize)
    Corrupt(source + ": longer than " + std::to_string(MaxChainTextSize) + " bytes");
  std::vector<uint8_t> content;
  try {
    if (!ReadContent(entry, content)) Corrupt(EntryDisplayName(entry) + ": too long");
  } catch (const Exception& e) {
    if (e.Kind() == TErrorKind::Cancelled) throw;
    Corrupt(FName + ": " + e.Message());
  }
  const std::vector<TChainArchive> chain = DecodeChain(std::string(content.begin(), content.end()), source);
  const TPlace last = FArchives.back();
  if (chain.front().Back > last.Start)
    Corrupt(source + ": the chain of archives reaches before the start of the file");
  std::vector<TPlace> places;
  places.reserve(chain.size() + 1);
  for (size_t k = 0; k < chain.size(); ++k) {
    const int64_t start = last.Start - chain[k].Back;
    TPlace place = LocateBefore(start + chain[k].Length);
    if (place.Start != start)
      Corrupt("archive " + std::to_string(k + 1) + " of " + std::to_string(chain.size() + 1) + " in " + FName +
              " is damaged (it does not start where the chain says)");
    places.push_back(place);
  }
  places.push_back(last);
  FArchives = std::move(places);
  FArchiveStart = FArchives.front().Start;
  FArchiveSize = last.Start + last.Size - FArchiveStart;
  LoadRegistry();
  const uint32_t lastArchive = static_cast<uint32_t>(FArchives.size() - 1);
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries.ArchiveOf(i) != lastArchive && IsChainEntry(FEntries[i]))
      Corrupt("the archive in " + FName + " is damaged (a chain entry in archive " +
              std::to_string(FEntries.ArchiveOf(i) + 1) + ", not the last)");
}

void TArchiveReader::CheckBodiesApart() const {
  // The writer puts each body behind the previous one, so bodies never share a byte; an archive
  // whose bodies overlap would make a small installer write far more than it holds. Bodies
  // outside the data area are refused entry by entry (CheckEntry) and left out here. Each archive
  // of a payload has offsets of its own.
  std::vector<uint32_t> order;
  order.reserve(FEntries.size());
  bool sorted = true;
  auto before = [&](uint32_t a, uint32_t b) {
    const uint32_t archiveA = FEntries.ArchiveOf(a), archiveB = FEntries.ArchiveOf(b);
    return archiveA != archiveB ? archiveA < archiveB : FEntries.DataOffset(a) < FEntries.DataOffset(b);
  };
  for (size_t i = 0; i < FEntries.size(); ++i) {
    const int64_t offset = FEntries.DataOffset(i), size = FEntries.StoredSize(i);
    if (size <= 0 || offset < 0 || offset + size > DataAreaSize(FEntries.ArchiveOf(i))) continue;
    if (!order.empty() && before(static_cast<uint32_t>(i), order.back())) sorted = false;
    order.push_back(static_cast<uint32_t>(i));
  }
  if (!sorted) std::stable_sort(order.begin(), order.end(), before);
  for (size_t k = 1; k < order.size(); ++k) {
    const uint32_t previous = order[k - 1], current = order[k];
    if (FEntries.ArchiveOf(previous) != FEntries.ArchiveOf(current)) continue;
    if (int64_t{FEntries.DataOffset(previous)} + FEntries.StoredSize(previous) > FEntries.DataOffset(current))
      Corrupt("the archive in " + FName + " is damaged (the stored data of " + EntryDisplayName(FEntries[previous]) +
              " and " + EntryDisplayName(FEntries[current]) + " overlap)");
  }
}

int64_t TArchiveReader::ReadFileBytes(int64_t offset, void* buffer, int64_t count) {
  if (FConcurrentReads) return FStream->ReadAt(offset, buffer, count);
  std::lock_guard<std::mutex> hold(FReadLock);
  return FStream->ReadAt(offset, buffer, count);
}

int64_t TArchiveReader::DataAreaSize(uint32_t archive) const {
  return archive < FArchives.size() ? FArchives[archive].Footer.RegistryOffset : 0;
}

void TArchiveReader::ReadStored(uint32_t archive, int64_t offset, void* buffer, int64_t count) {
  if (!IsOpen()) throw Exception("No archive is open", TErrorKind::Usage);
  if (archive >= FArchives.size() || offset < 0 || count < 0 || offset + count > DataAreaSize(archive))
    Corrupt("the archive in " + FName + " is damaged (a read outside its data area)");
  ReadArchiveBytes(FArchives[archive], offset, buffer, count);
}

void TArchiveReader::ReadArchiveBytes(const TPlace& place, int64_t offset, void* buffer, int64_t count) {
  if (ReadFileBytes(place.Start + offset, buffer, count) != count) Corrupt("the archive in " + FName + " is cut short");
}

void TArchiveReader::ReadBody(const TArchiveEntry& entry, int64_t offset, void* buffer, int64_t count) {
  // CheckEntry has made sure the entry's archive is one of the payload's.
  ReadArchiveBytes(FArchives.at(entry.Archive), offset, buffer, count);
}

void TArchiveReader::CheckEntry(const TArchiveEntry& entry) const {
  if (entry.Archive >= FArchives.size()) Corrupt(EntryError(entry, "the entry lies in no archive of the payload"));
  if (entry.UncompressedSize < 0 || entry.StoredSize < 0 || entry.DataOffset < 0)
    Corrupt(EntryError(entry, "the entry holds a negative size or offset"));
  if (static_cast<int64_t>(entry.DataOffset) + entry.StoredSize > DataAreaSize(entry.Archive))
    Corrupt(EntryError(entry, "the stored data lies outside the archive's data area"));
  if (entry.StoredRaw > 1) Corrupt(EntryError(entry, "unknown storage method"));
  if (entry.StoredRaw == 1 && entry.StoredSize != entry.UncompressedSize)
    Corrupt(EntryError(entry, "stored size and file size differ for an uncompressed entry"));
}

namespace {
// Bodies up to this size are inflated in one call rather than streamed.
constexpr int64_t MaxContentInMemory = 32 << 20;

// Deflate gives at most 258 bytes for every 2 bits it reads; a body that claims more than this
// for its stored size is damaged, and the streamed way says how, without a buffer of the claimed
// size being made first.
bool MayInflateTo(int64_t storedSize, int64_t size) { return size <= std::max<int64_t>(storedSize, 0) * 1032 + 1024; }

#ifdef MIRVO_FAST_INFLATE
struct TDecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
// One decompressor per thread, kept for the thread's life: files are extracted on several. Null
// when it cannot be had.
libdeflate_decompressor* ThreadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, TDecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
  return decompressor.get();
}
#endif

// Inflates a whole zlib body held in memory into inflated, in one call. False unless the body
// fills exactly inflated's size, to its last byte: the streamed way then tells precisely what is
// wrong.
bool InflateWhole(const uint8_t* stored, size_t storedSize, std::vector<uint8_t>& inflated) {
#ifdef MIRVO_FAST_INFLATE
  libdeflate_decompressor* decompressor = ThreadDecompressor();
  if (!decompressor) return false;
  size_t usedIn = 0, producedOut = 0;
  return libdeflate_zlib_decompress_ex(decompressor, stored, storedSize, inflated.data(), inflated.size(), &usedIn,
                                       &producedOut) == LIBDEFLATE_SUCCESS &&
         usedIn == storedSize && producedOut == inflated.size();
#else
  uint8_t none = 0;  // zlib wants somewhere to write, even when nothing is to be written
  TInflater inflater;
  z_stream& zs = inflater.Stream();
  zs.next_in = const_cast<Bytef*>(stored);
  zs.avail_in = static_cast<uInt>(storedSize);
  zs.next_out = inflated.empty() ? &none : inflated.data();
  zs.avail_out = static_cast<uInt>(inflated.size());
  return inflate(&zs, Z_FINISH) == Z_STREAM_END && zs.avail_in == 0 && zs.avail_out == 0;
#endif
}

// Kind Corrupt, naming the entry, when content is not what the entry's CRC-32 says.
void CheckContent(const TArchiveEntry& entry, const std::vector<uint8_t>& content) {
  if (Crc32(0, content.data(), content.size()) != entry.FileCRC)
    Corrupt(EntryError(entry, "the content is damaged (CRC-32 mismatch)"));
}
}  // namespace

#ifdef MIRVO_FAST_INFLATE

bool TArchiveReader::ExtractWhole(const TArchiveEntry& entry, TStream& output, const TByteProgress& progress) {
  const int64_t expected = entry.UncompressedSize;
  if (entry.StoredRaw != 0 || expected > MaxContentInMemory || entry.StoredSize > MaxContentInMemory ||
      !MayInflateTo(entry.StoredSize, expected))
    return false;
  // Threads extracting at once share one budget for whole bodies; a body that does not fit in
  // what is left is streamed.
  const int64_t need = expected + entry.StoredSize;
  if (FWholeBodyBudget.fetch_sub(need) < need) {
    FWholeBodyBudget.fetch_add(need);
    return false;
  }
  struct TGiveBack {
    std::atomic<int64_t>& Budget;
    int64_t Amount;
    ~TGiveBack() { Budget.fetch_add(Amount); }
  } giveBack{FWholeBodyBudget, need};
  std::vector<uint8_t> input(static_cast<size_t>(entry.StoredSize));
  ReadBody(entry, entry.DataOffset, input.data(), entry.StoredSize);
  std::vector<uint8_t> inflated(static_cast<size_t>(expected));
  if (!InflateWhole(input.data(), input.size(), inflated)) return false;
  CheckContent(entry, inflated);
  for (int64_t done = 0; done < expected;) {
    int64_t piece = std::min<int64_t>(expected - done, 4 * BlockSize);
    output.WriteBuffer(inflated.data() + done, piece);
    done += piece;
    if (progress) progress(done, expected);
  }
  return true;
}
#else
bool TArchiveReader::ExtractWhole(const TArchiveEntry&, TStream&, const TByteProgress&) { return false; }
#endif

bool TArchiveReader::ReadContent(const TArchiveEntry& entry, std::vector<uint8_t>& content, const uint8_t* stored) {
  if (!IsOpen()) throw Exception("No archive is open", TErrorKind::Usage);
  CheckEntry(entry);
  const int64_t expected = entry.UncompressedSize;
  if (expected > MaxContentInMemory || entry.StoredSize > MaxContentInMemory) return false;
  std::vector<uint8_t> input;
  if (!stored) {
    input.resize(static_cast<size_t>(entry.StoredSize));
    ReadBody(entry, entry.DataOffset, input.data(), entry.StoredSize);
    stored = input.data();
  }
  const size_t storedSize = static_cast<size_t>(entry.StoredSize);
  std::vector<uint8_t> inflated;
  if (entry.StoredRaw == 1) {
    inflated.assign(stored, stored + storedSize);  // CheckEntry made sure the sizes agree
  } else {
    if (MayInflateTo(entry.StoredSize, expected)) inflated.resize(static_cast<size_t>(expected));
    if (inflated.size() != static_cast<size_t>(expected) || !InflateWhole(stored, storedSize, inflated)) {
      // The streamed way tells precisely what is wrong (reading the body again from the file).
      TMemoryStream sink;
      Extract(entry, sink);
      content.swap(sink.Data());
      return true;
    }
  }
  CheckContent(entry, inflated);
  content.swap(inflated);
  return true;
}

void TArchiveReader::Extract(const TArchiveEntry& entry, TStream& output, const TByteProgress& progress) {
  if (!IsOpen()) throw Exception("No archive is open", TErrorKind::Usage);
  CheckEntry(entry);
  if (ExtractWhole(entry, output, progress)) return;
  const int64_t expected = entry.UncompressedSize;
  std::vector<uint8_t> input(static_cast<size_t>(std::clamp<int64_t>(entry.StoredSize, 1, BlockSize)));
  int64_t readOffset = entry.DataOffset;
  int64_t storedLeft = entry.StoredSize;
  int64_t produced = 0;
  uint32_t crc = 0;
  auto deliver = [&](const uint8_t* bytes, int64_t count) {
    crc = Crc32(crc, bytes, static_cast<size_t>(count));
    output.WriteBuffer(bytes, count);
    produced += count;
    if (progress) progress(produced, expected);
  };

  if (entry.StoredRaw == 1) {
    while (storedLeft > 0) {
      ThrowIfCancelled();
      int64_t piece = std::min<int64_t>(storedLeft, static_cast<int64_t>(input.size()));
      ReadBody(entry, readOffset, input.data(), piece);
      readOffset += piece;
      storedLeft -= piece;
      deliver(input.data(), piece);
    }
  } else {
    TInflater inflater;
    z_stream& zs = inflater.Stream();
    std::vector<uint8_t> inflated(static_cast<size_t>(BlockSize));
    bool ended = false;
    while (!ended) {
      ThrowIfCancelled();
      if (zs.avail_in == 0 && storedLeft > 0) {
        int64_t piece = std::min<int64_t>(storedLeft, static_cast<int64_t>(input.size()));
        ReadBody(entry, readOffset, input.data(), piece);
        readOffset += piece;
        storedLeft -= piece;
        zs.next_in = input.data();
        zs.avail_in = static_cast<uInt>(piece);
      }
      zs.next_out = inflated.data();
      zs.avail_out = static_cast<uInt>(inflated.size());
      int rc = inflate(&zs, Z_NO_FLUSH);
      int64_t got = static_cast<int64_t>(inflated.size()) - zs.avail_out;
      if (rc == Z_STREAM_END) ended = true;
      else if (rc == Z_BUF_ERROR && zs.avail_in == 0 && storedLeft == 0)
        Corrupt(EntryError(entry, "the compressed data ends early"));
      else if (rc != Z_OK && rc != Z_BUF_ERROR)
        Corrupt(EntryError(entry, "the compressed data is damaged"));
      // Checked before the bytes are passed on, so an overlong body never reaches the output.
      if (produced + got > expected)
        Corrupt(EntryError(entry, "the data inflates to more than its recorded " + std::to_string(expected) + " bytes"));
      if (got > 0) deliver(inflated.data(), got);
    }
    if (zs.avail_in != 0 || storedLeft != 0)
      Corrupt(EntryError(entry, "the compressed data is followed by stray bytes"));
  }
  if (produced != expected)
    Corrupt(EntryError(entry, "the data inflates to " + std::to_string(produced) + " bytes instead of " +
                                  std::to_string(expected)));
  if (crc != entry.FileCRC) Corrupt(EntryError(entry, "the content is damaged (CRC-32 mismatch)"));
}

namespace {
// Swallows what it is given, adding it to a digest when there is one: Test is Extract with nowhere
// to write.
class TNullStream : public TStream {
 public:
  explicit TNullStream(TSha256* digest) : FDigest(digest) {}
  int64_t Read(void*, int64_t) override { return 0; }
  void Write(const void* buffer, int64_t count) override {
    if (FDigest) FDigest->Update(buffer, static_cast<size_t>(count));
    FSize += count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return FSize; }
  void SetSize(int64_t size) override { FSize = size; }

 private:
  TSha256* FDigest;
  int64_t FSize = 0;
};
}  // namespace

void TArchiveReader::Test(const TArchiveEntry& entry, const TByteProgress& progress, TSha256* digest) {
  TNullStream sink(digest);
  Extract(entry, sink, progress);
}

void TArchiveReader::Verify() {
  for (const auto& entry : FEntries) Test(entry);
}

}  // namespace mirvo
