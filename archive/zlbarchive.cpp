// TZLBArchive: state, opening and verification, lookup and progress; the update pass lives in
// zlbarchive_update.cpp.
#include "archive/zlbarchive.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <zlib.h>
#include <future>
#include <memory>
#include <vector>

#include "archive/archivereader.h"
#include "archive/registry.h"
#include "platform/exception.h"
#include "platform/filestream.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace mirvo {

int32_t ProgressPercentage(double done, double total) {
  // nearbyint rounds to nearest with halves to even under the default rounding mode.
  return static_cast<int32_t>(std::nearbyint(done / total * 100.0));
}

TZLBArchive::TZLBArchive() { BuildCRCTable(); }

TZLBArchive::~TZLBArchive() {
  FDestroying = true;
  if (!FArchivePath.empty()) CloseArchive();
}

void TZLBArchive::BuildCRCTable() { mirvo::BuildCRCTable(FCRCTable); }

namespace {

// CRC-32 of [from, from + length) of a file, read through a buffer small enough to stay in cache
// (256 KiB measured fastest against 64 KiB and 1 MiB).
// Stops folding at a short read, as reading the stream would.
uint32_t FileRangeCRC(TFileStream& file, int64_t from, int64_t length) {
  constexpr int64_t Piece = 256 * 1024;
  std::vector<uint8_t> buffer(static_cast<size_t>(Piece));
  uint32_t crc = 0;
  while (length > 0) {
    int64_t got = file.ReadAt(from, buffer.data(), std::min(length, Piece));
    if (got <= 0) break;
    crc = Crc32(crc, buffer.data(), static_cast<size_t>(got));
    from += got;
    length -= got;
  }
  return crc;
}

}  // namespace

uint32_t TZLBArchive::StreamCRC(TStream& stream, int64_t trailingBytes) const {
  // The result is the table-driven CRC of the bytes; how they are read is ours to choose. A large
  // file is read as two halves on two threads and the halves' CRCs combined, so verifying an
  // archive keeps up with reading it.
  const int64_t saved = stream.Position();
  const int64_t length = stream.Size() - trailingBytes;
  uint32_t crc = 0;
  auto* file = dynamic_cast<TFileStream*>(&stream);
  if (file && length >= (16 << 20)) {
    const int64_t firstHalf = length / 2;
    auto first = std::async(std::launch::async, [file, firstHalf] { return FileRangeCRC(*file, 0, firstHalf); });
    uint32_t second = FileRangeCRC(*file, firstHalf, length - firstHalf);
    crc = static_cast<uint32_t>(crc32_combine(first.get(), second, static_cast<z_off_t>(length - firstHalf)));
  } else if (length > 0) {
    constexpr int64_t Piece = 128 * 1024;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(length, Piece)));
    stream.SetPosition(0);
    for (int64_t remaining = length; remaining > 0;) {
      int64_t got = stream.Read(buffer.data(), std::min(remaining, Piece));
      if (got <= 0) break;
      crc = Crc32(crc, buffer.data(), static_cast<size_t>(got));
      remaining -= got;
    }
  }
  stream.SetPosition(saved);
  return crc;
}

void TZLBArchive::DoProgress(int64_t senderPosition) {
  if (FDestroying || !OnProgress) return;
  switch (FPhase) {
    case apReadRegistry:
    case apExtractFile:
      OnProgress(*this, FProgressCaption, ProgressPercentage(FProgressDone, FProgressTotal));
      break;
    case apAddFile:
    case apExtractStream:
    case apWriteRegistry:
      OnProgress(*this, FProgressCaption,
                 ProgressPercentage(static_cast<double>(senderPosition), FProgressTotal));
      break;
    case apIdle:
      OnProgress(*this, FArchivePath, 0);
      break;
  }
}

void TZLBArchive::CloseArchive() {
  FEntries.clear();
  FEntryIndex.clear();
  FIndexedCount = 0;
  FNewArchive = false;
  FArchiveCount = 1;
  FFooter = TArchiveFooter{};
  FArchivePath.clear();
  FPhase = apIdle;
  DoProgress();
}

void TZLBArchive::CreateArchive(const std::string& path) {
  CloseArchive();
  if (path.empty()) return;
  if (FileExists(path)) throw Exception(SFileAlreadyExists, TErrorKind::Usage);
  FArchivePath = path;
  FNewArchive = true;
  if (OnArchiveOpened) OnArchiveOpened(*this);
}

bool TZLBArchive::OpenArchive(const std::string& path) {
  CloseArchive();
  if (path.empty()) return false;
  FArchivePath = path;
  // Early failures leave nothing open; they report no further progress.
  auto forget = [this] {
    FArchivePath.clear();
    FFooter = TArchiveFooter{};
  };
  if (!FileExists(path)) {
    forget();
    throw Exception(SArchiveNotFound, TErrorKind::Missing);
  }
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(path, TFileMode::OpenReadShareDenyWrite);
  } catch (const Exception&) {
    forget();
    throw Exception(FormatMessage(SUnableToOpenFile, path), TErrorKind::Io);
  }
  try {
    int64_t size = file->Size();
    bool valid = size >= ArchiveFooterSize;
    if (valid) {
      uint8_t bytes[ArchiveFooterSize];
      valid = file->ReadAt(size - ArchiveFooterSize, bytes, ArchiveFooterSize) == ArchiveFooterSize;
      FFooter = TArchiveFooter::Decode(bytes);
    }
    // A footer that puts its archive's first byte behind the file's may end the last archive of
    // several, which the locating reader checks, every one of them; any other file is read as
    // one archive, as it always was.
    const int64_t registryLength = FFooter.RegistryLength();
    if (valid && FFooter.RegistryOffset >= 0 && registryLength >= 0 &&
        size - ArchiveFooterSize - registryLength - FFooter.RegistryOffset > 0 && OpenChain(path)) {
      file.reset();
      try {
        if (OnArchiveOpened) OnArchiveOpened(*this);
      } catch (...) {
        CloseArchive();
        throw Exception(SUnableToReadFileList, TErrorKind::Corrupt);
      }
      FPhase = apIdle;
      DoProgress();
      return true;
    }
    valid = valid && FFooter.ArchiveCRC == StreamCRC(*file, ArchiveFooterSize);
    if (!valid) throw Exception(SArchiveCorrupted, TErrorKind::Corrupt);
  } catch (const Exception& e) {
    forget();
    if (e.Message() == SArchiveCorrupted || e.Message() == SUnableToReadFileList) throw;
    throw Exception(SArchiveCorrupted, TErrorKind::Corrupt);
  }
  try {
    LoadRegistry(*file);
    if (OnArchiveOpened) OnArchiveOpened(*this);
  } catch (...) {
    file.reset();
    CloseArchive();
    throw Exception(SUnableToReadFileList, TErrorKind::Corrupt);
  }
  file.reset();
  FPhase = apIdle;
  DoProgress();
  return true;
}

bool TZLBArchive::OpenChain(const std::string& path) {
  TArchiveReader reader;
  try {
    reader.Open(path);
  } catch (const Exception&) {
    return false;  // no sound chain: read as one archive, which tells what is wrong
  }
  if (reader.ArchiveCount() < 2 || reader.ArchiveStart() != 0) return false;
  const TEntryList& entries = reader.Entries();
  FEntries.clear();
  FEntries.reserve(entries.size());
  for (const TArchiveEntry& entry : entries) FEntries.push_back(entry);
  FFooter = reader.Footer();
  FArchiveCount = static_cast<uint32_t>(reader.ArchiveCount());
  IndexEntries();
  return true;
}

void TZLBArchive::LoadRegistry(TFileStream& file) {
  file.SetPosition(FFooter.RegistryOffset);
  if (FFooter.RegistryCompressed == 0) {
    FEntries = ReadRawRegistry(file, FFooter.EntryCount);
    IndexEntries();
    return;
  }
  if (FFooter.EntryCount > 0 && static_cast<int64_t>(FFooter.EntryCount) * ArchiveEntrySize <= INT32_MAX) {
    FPhase = apReadRegistry;
    FProgressTotal = FFooter.EntryCount * ArchiveEntrySize;
    FProgressDone = 0;
    FProgressCaption = SExtractingRegistry;
  }
  FEntries = ReadCompressedRegistry(file, FFooter.EntryCount, [this](int32_t done) {
    FProgressDone = done;
    DoProgress();
  });
  IndexEntries();
}

TArchiveEntry TZLBArchive::GetEntry(int32_t index) const {
  if (index < 0 || index >= EntryCount()) throw Exception(SIndexOutOfBounds, TErrorKind::Usage);
  return FEntries[static_cast<size_t>(index)];
}

namespace {
// Keys compare without regard to the case of the letters A to Z only; no other byte changes.
void FoldAZ(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}
}  // namespace

void TZLBArchive::IndexEntries() const {
  if (FIndexedCount > FEntries.size()) {
    FEntryIndex.clear();
    FIndexedCount = 0;
  }
  for (; FIndexedCount < FEntries.size(); ++FIndexedCount) {
    const TArchiveEntry& entry = FEntries[FIndexedCount];
    std::string key = entry.FilePath + entry.FileName;
    FoldAZ(key);
    // The first record with a key keeps it.
    FEntryIndex.try_emplace(std::move(key), static_cast<int32_t>(FIndexedCount));
  }
}

std::string TZLBArchive::StoredFolder(const std::string& path) const {
  return StoredFolderRule ? StoredFolderRule(path) : StripDrive(ExtractFilePath(path));
}

int32_t TZLBArchive::IndexOfEntry(const std::string& fileName) const {
  if (FArchivePath.empty()) throw Exception(SNoArchiveOpen, TErrorKind::Usage);
  std::string key = ExtractFilePath(fileName);
  if (FSavePaths) key = StripDrive(key);
  key += ExtractFileName(fileName);
  FoldAZ(key);
  IndexEntries();
  auto found = FEntryIndex.find(key);
  return found == FEntryIndex.end() ? -1 : found->second;
}

}  // namespace mirvo
