// The update pass of TZLBArchive: AddFiles, AddDirectory, GetTempFile, WriteRegistry.
//
// A pass writes a complete new archive into a work file (the old data area, each new body, the
// registry, the footer) and then renames it over the archive in one step, so the old archive is
// never lost: a pass that fails leaves the archive file as it was, deletes its work files, restores
// the component's registry and footer, and raises. A source file that cannot be read is given up
// (reported through OnErrorLogged) and the pass goes on; a work file that cannot be written ends it.
#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "archive/compressionpipeline.h"
#include "archive/workstream.h"
#include "archive/zcompressor.h"
#include "archive/zlbarchive.h"
#include "platform/exception.h"
#include "platform/filestream.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace mirvo {

namespace {

std::string Cut(const std::string& text) { return text.substr(0, ShortStringMax); }

// Source files larger than this cannot be described by the format's signed 32-bit sizes.
constexpr int64_t MaxStoredSize = INT32_MAX;

}  // namespace

std::string TZLBArchive::GetTempFile() { return CreateTempFile(GetTempDirectory(), "ZLB"); }

void TZLBArchive::AddDirectory(const std::string& Dir, TStringList& List) {
  std::string dir = ExcludeTrailingPathDelimiter(Dir);
  std::vector<TDirectoryEntry> entries;
  TStringList found;
  if (ListDirectory(dir.empty() ? std::string(1, PathSeparator()) : dir, entries)) {
    for (const auto& entry : entries) {
      std::string path = dir + PathSeparator() + entry.Name;
      if (entry.IsDirectory) {
        if (entry.Name == "." || entry.Name == "..") continue;
        // Recursion already queues every file below; queueing the folder as well would make the
        // directory pass expand it a second time and store each of its files twice.
        if (FRecursePaths) AddDirectory(path, List);
        else if (FSavePaths) found.Add(path);
      } else if (entry.IsSymbolicLink && DirectoryExists(path)) {
        // A link to a folder is not followed: it could lead back into the tree being expanded.
        continue;
      } else {
        found.Add(path);
      }
    }
  }
  List.AddStrings(found);
}

std::string TZLBArchive::StoredName(const std::string& path) const {
  if (!FSavePaths) return Cut(ExtractFileName(path));
  return StripDrive(Cut(ExtractFilePath(path))) + Cut(ExtractFileName(path));
}

void TZLBArchive::AddFiles(TStringList& List) {
  if (FArchivePath.empty()) throw Exception(SNoArchiveOpen, TErrorKind::Usage);

  // Directory pass, in one walk: folders are expanded at the list's end (where the walk reaches
  // them in turn) and left out of the list of files that the walk collects.
  {
    std::vector<std::string> files;
    files.reserve(static_cast<size_t>(List.Count()));
    for (int i = 0; i < List.Count(); ++i) {
      std::string path = List[i];  // a copy: expanding may grow the list under a reference
      if (!DirectoryExists(path)) files.push_back(std::move(path));
      else if (FRecursePaths) AddDirectory(path, List);
    }
    List = TStringList(std::move(files));
  }

  const size_t entriesBefore = FEntries.size();
  const TArchiveFooter footerBefore = FFooter;
  const bool newBefore = FNewArchive;
  size_t done = 0;  // files of List dealt with
  std::string workPath = GetTempFile();
  TTempFileGuard workGuard(workPath);
  try {
    TWorkStream work(workPath, TFileMode::OpenReadWriteExclusive);
    {
      // Bodies are prepared on every core while the old data area is copied and the bodies before
      // them are written. The list stays as it is while the pipeline reads it; it is consumed from
      // its front by an index, and the files dealt with are taken off it in one step when the loop
      // ends, however it ends.
      const std::vector<std::string>& files = List.Items();
      TCompressionPipeline pipeline(files, FCompressionLevel, [this] { return GetTempFile(); });
      if (!FNewArchive && FFooter.RegistryOffset > 0) {
        try {
          TFileStream archive(FArchivePath, TFileMode::OpenReadShareDenyWrite);
          work.CopyFrom(archive, FFooter.RegistryOffset);
        } catch (const Exception&) {
          throw Exception(FormatMessage(SUnableToOpenFile, FArchivePath), TErrorKind::Io);
        }
      }
      for (; done < files.size(); ++done) {
        if (CancelRequested()) throw Exception(SCancelled, TErrorKind::Cancelled);
        std::unique_ptr<TPreparedBody> body = pipeline.Take(done);
        AddOneFile(files[done], *body, work);
        pipeline.Release(*body);
      }
    }
    List.Clear();
    WriteRegistry(work);
    // Only an archive that replaces an older one is flushed to the device before the rename: a
    // crash then leaves the old archive or the complete new one.
    work.Commit(!FNewArchive);

    unsigned mode = 0666 & ~CurrentUmask();
    if (!FNewArchive) GetFileMode(FArchivePath, mode);
    SetFileMode(workPath, mode);
    ReplaceFile(workPath, FArchivePath);
    workGuard.Release();
  } catch (...) {
    if (done > 0 && !List.Empty()) {
      const std::vector<std::string>& files = List.Items();
      List = TStringList(std::vector<std::string>(files.begin() + static_cast<std::ptrdiff_t>(done), files.end()));
    }
    FEntries.resize(entriesBefore);
    FFooter = footerBefore;
    FNewArchive = newBefore;
    FPhase = apIdle;
    throw;
  }

  std::string path = FArchivePath;
  CloseArchive();
  OpenArchive(path);
}

void TZLBArchive::ReportBodyProgress(const TPreparedBody& body) {
  // The compressed form left the compressor in blocks of 65,536 bytes; each full block reports
  // the share of the file it stands for. A body stored raw is counted by the bytes a stored
  // deflate stream of it would take.
  int64_t output = body.CompressedSize;
  if (output == 0 && FCompressionLevel == fcNone) output = body.Size + 5 * ((body.Size + 65534) / 65535) + 6;
  if (output == 0) output = body.Size;
  for (int64_t block = 1; block * TZCompressor::OutputBlock <= output; ++block) {
    int64_t position = std::min(body.Size, block * TZCompressor::OutputBlock * body.Size / output);
    DoProgress(position);
  }
}

void TZLBArchive::AddOneFile(const std::string& path, TPreparedBody& body, TStream& work) {
  if (OnErrorLogged && IndexOfEntry(StoredName(path)) >= 0)
    OnErrorLogged(*this, FormatMessage(SAlreadyInArchive, path));
  if (body.State == TPreparedBody::WorkFileFailed) throw EWorkFileError(body.Error, TErrorKind::Io);

  try {
    if (body.State == TPreparedBody::SourceFailed) throw Exception(FormatMessage(SUnableToOpenFile, path));
    TArchiveEntry entry;
    entry.FileName = Cut(ExtractFileName(path));
    if (FSavePaths) entry.FilePath = StripDrive(Cut(ExtractFilePath(path)));
    if (NameFilter) {
      std::string reason = NameFilter(path, entry.FilePath, entry.FileName);
      if (!reason.empty()) {
        if (OnErrorLogged) OnErrorLogged(*this, path + ": " + reason);
        return;
      }
    }
    entry.UncompressedSize = static_cast<int32_t>(body.Size);
    entry.FileCRC = body.CRC;
    entry.StoredRaw = body.Raw ? 1 : 0;
    entry.Level = body.Raw ? 0 : FCompressionLevel;

    FPhase = apAddFile;
    FProgressTotal = static_cast<int32_t>(body.Size);
    FProgressDone = 0;
    FProgressCaption = FormatMessage(SUpdating, path);
    ReportBodyProgress(body);

    // The body must keep the archive's offsets within the format's signed 32-bit range.
    const int64_t storedSize = body.Raw ? body.Size : body.CompressedSize;
    const int64_t offset = work.Position();
    if (offset + storedSize > MaxStoredSize) throw Exception("archive would exceed 2 GiB");
    entry.DataOffset = static_cast<int32_t>(offset);
    entry.StoredSize = static_cast<int32_t>(storedSize);

    if (!body.Bytes.empty() || storedSize == 0) {
      work.WriteBuffer(body.Bytes.data(), storedSize);
    } else {
      // A streamed body: from its work file, or read again from the source when stored raw.
      std::unique_ptr<TStream> from;
      if (body.Raw) from = std::make_unique<TFileStream>(body.SourcePath, TFileMode::OpenReadShareDenyWrite);
      else from = std::make_unique<TWorkStream>(body.Intermediate.Path(), TFileMode::OpenReadExclusive);
      if (from->Size() != storedSize) throw Exception(FormatMessage(SUnableToOpenFile, path));
      constexpr int64_t Block = 1 << 20;
      std::vector<uint8_t> buffer(static_cast<size_t>(Block));
      for (int64_t left = storedSize; left > 0;) {
        int64_t piece = std::min(left, Block);
        from->ReadBuffer(buffer.data(), piece);
        work.WriteBuffer(buffer.data(), piece);
        left -= piece;
      }
    }
    FEntries.push_back(entry);
    IndexEntries();
  } catch (const EWorkFileError&) {
    throw;
  } catch (...) {
    if (OnErrorLogged) OnErrorLogged(*this, FormatMessage(SUnableToOpenFile, path));
  }
}

void TZLBArchive::WriteRegistry(TStream& Stream) {
  TArchiveFooter footer;
  const int64_t registryOffset = Stream.Size();
  if (registryOffset > MaxStoredSize) throw Exception("archive would exceed 2 GiB", TErrorKind::Io);
  footer.RegistryOffset = static_cast<int32_t>(registryOffset);
  auto* tracked = dynamic_cast<TWorkStream*>(&Stream);
  if (tracked) tracked->Checkpoint();

  auto assemble = [this] {
    std::vector<uint8_t> registry(FEntries.size() * ArchiveEntrySize);
    for (size_t i = 0; i < FEntries.size(); ++i) FEntries[i].EncodeTo(registry.data() + i * ArchiveEntrySize);
    return registry;
  };
  try {
    std::vector<uint8_t> registry = assemble();
    FPhase = apWriteRegistry;
    FProgressTotal = static_cast<int32_t>(registry.size());
    FProgressDone = 0;
    FProgressCaption = SWritingRegistry;
    Stream.SetPosition(registryOffset);
    if (FCompressionLevel == fcNone) {
      TZCompressor compressor(Stream, ZlibLevel(FCompressionLevel),
                              [this](int64_t consumed) { DoProgress(consumed); });
      compressor.Write(registry.data(), static_cast<int64_t>(registry.size()));
      compressor.Finish();
    } else {
      // Compressed in one call; written in blocks of 65,536 bytes, each full block reporting the
      // share of the registry it stands for.
      std::vector<uint8_t> packed = CompressWhole(FCompressionLevel, registry.data(), registry.size());
      const auto total = static_cast<int64_t>(packed.size());
      for (int64_t done = 0; done < total;) {
        int64_t piece = std::min<int64_t>(total - done, TZCompressor::OutputBlock);
        Stream.WriteBuffer(packed.data() + done, piece);
        done += piece;
        if (piece == TZCompressor::OutputBlock)
          DoProgress(done * static_cast<int64_t>(registry.size()) / total);
      }
    }
    footer.RegistrySize = static_cast<int32_t>(Stream.Size() - registryOffset);
    footer.RegistryCompressed = 1;
  } catch (...) {
    // Whatever the failed compression wrote is cut off and replaced by the raw records.
    Stream.SetSize(registryOffset);
    Stream.SetPosition(registryOffset);
    std::vector<uint8_t> registry = assemble();
    Stream.WriteBuffer(registry.data(), static_cast<int64_t>(registry.size()));
    footer.RegistrySize = 0;
    footer.RegistryCompressed = 0;
  }
  footer.EntryCount = static_cast<int32_t>(FEntries.size());
  footer.FormatVersion = 1;
  footer.ArchiveCRC = tracked && tracked->CRCValid() ? tracked->CRC() : StreamCRC(Stream, 0);
  Stream.SetPosition(Stream.Size());
  auto bytes = footer.Encode();
  Stream.WriteBuffer(bytes.data(), ArchiveFooterSize);
}

}  // namespace mirvo
