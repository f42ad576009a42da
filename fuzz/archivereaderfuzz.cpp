// Fuzzing the reader and the planner; see archivereaderfuzz.h.
//
// Random bytes almost never carry a matching ArchiveCRC, so each input is read twice: as it is,
// and with the CRC field patched to match, which lets the fuzzer reach the registry and the
// bodies behind the CRC check.
#include "fuzz/archivereaderfuzz.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archivereader.h"
#include "archive/chaininfo.h"
#include "archive/installersettings.h"
#include "archive/treeinfo.h"
#include "extract/extraction.h"
#include "extract/extractionplan.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/privatefolder.h"

namespace mirvo {

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsSafeComponent(const std::string& component) {
  if (component.empty() || component == "." || component == "..") return false;
  for (char c : component)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

void CheckPlan(const TArchiveEntry& entry) {
  for (TPathStyle rules : {TPathStyle::Posix, TPathStyle::Windows}) {
    try {
      TExtractionPlan plan = PlanExtraction(entry, rules);
      Require(IsSafeComponent(plan.FileName));
      for (const auto& folder : plan.Folders) Require(IsSafeComponent(folder));
    } catch (const Exception&) {
    }
  }
}

// A small archive is extracted for real, with its tree, into a folder of a fresh private folder:
// whatever the names, the links and the tree say, nothing may come out beside that folder, and every
// outcome's path stays below it. Larger ones are left to the reading above, so each run stays short.
constexpr size_t MaxExtractedEntries = 24;
constexpr int64_t MaxExtractedBytes = 256 << 10;

bool IsBelowTarget(const std::string& relative) {
  if (relative.empty() || relative.front() == '/') return false;
  for (size_t at = 0; at <= relative.size();) {
    size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(at, end - at, "..") == 0 && end - at == 2) return false;
    at = end + 1;
  }
  return true;
}

void ExtractForReal(TArchiveReader& reader, const TTreeInfo* tree) {
  const TEntryList& entries = reader.Entries();
  if (entries.size() > MaxExtractedEntries) return;
  int64_t bytes = 0;
  for (size_t i = 0; i < entries.size(); ++i) bytes += std::max(0, entries.UncompressedSize(i));
  if (bytes > MaxExtractedBytes) return;
  static TPrivateFolder folder("mirvo-fuzz-");  // removed when the fuzzer exits
  const std::string& sandbox = folder.Path();
  const std::string target = sandbox + "/t";
  try {
    TExtraction extraction(reader, target, false);
    extraction.UseTree(tree);
    extraction.ExtractAll({}, [](size_t, const TExtractionResult& result) {
      Require(result.RelativePath.empty() || IsBelowTarget(result.RelativePath));
    });
  } catch (const Exception&) {
  }
  std::vector<TDirectoryEntry> beside;
  Require(ListDirectory(sandbox, beside));
  for (const auto& entry : beside) Require(entry.Name == "." || entry.Name == ".." || entry.Name == "t");
  Require(RemoveFolderTree(target));
}

void ReadAll(const std::vector<uint8_t>& bytes, bool extract) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  TArchiveReader reader;
  try {
    reader.Open(std::move(stream), "fuzz");
  } catch (const Exception&) {
    return;
  }
  // The archive ends the file, or sits just before a signed file's certificate table.
  Require(reader.ArchiveStart() >= 0 && reader.ArchiveStart() + reader.ArchiveSize() <= static_cast<int64_t>(bytes.size()));
  try {
    ReadInstallerSettings(reader);
  } catch (const Exception&) {
  }
  std::optional<TTreeInfo> tree;
  bool treeReadable = true;
  try {
    if ((tree = ReadTreeInfo(reader))) {
      for (size_t i = 0; i < tree->Entries.size(); ++i)
        if (tree->Entries[i].Kind == TTreeKind::HardLink)
          Require(tree->Entries[i].First >= 0 && static_cast<size_t>(tree->Entries[i].First) < i);
      for (size_t f = 1; f < tree->Folders.size(); ++f) Require(tree->Folders[f - 1].Path < tree->Folders[f].Path);
      // A file's parts are the entries right behind its first, inside the registry.
      for (const auto& [first, split] : tree->Splits) {
        Require(split.Parts >= 2 && first + split.Parts <= reader.Entries().size());
        for (size_t part = first + 1; part < first + split.Parts; ++part)
          Require(tree->Entries[part].Kind == TTreeKind::Part && tree->Entries[part].First == static_cast<int32_t>(first));
      }
    }
  } catch (const Exception&) {
    treeReadable = false;  // the installer refuses such an archive before writing anything
  }
  if (extract && treeReadable) ExtractForReal(reader, tree ? &*tree : nullptr);
  int tested = 0;
  for (const auto& entry : reader.Entries()) {
    CheckPlan(entry);
    if (++tested > 64) continue;
    TMemoryStream output;
    try {
      reader.Extract(entry, output);
      Require(output.Size() == entry.UncompressedSize);
      Require(static_cast<uint32_t>(crc32(0, output.Memory(), static_cast<uInt>(output.Size()))) == entry.FileCRC);
    } catch (const Exception&) {
    }
  }
}

// Where the archive would start by the footer's sizes, or -1.
int64_t ArchiveStart(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < static_cast<size_t>(ArchiveFooterSize)) return -1;
  TArchiveFooter footer = TArchiveFooter::Decode(bytes.data() + bytes.size() - ArchiveFooterSize);
  int64_t registry = footer.RegistryCompressed ? footer.RegistrySize : int64_t{footer.EntryCount} * ArchiveEntrySize;
  if (registry < 0 || footer.RegistryOffset < 0) return -1;
  int64_t start = static_cast<int64_t>(bytes.size()) - ArchiveFooterSize - registry - footer.RegistryOffset;
  return start;
}

// The settings text as it comes: what decodes must encode and decode to the same settings.
void DecodeSettings(const uint8_t* data, size_t size) {
  TInstallerInfo info;
  try {
    info = DecodeInstallerSettings(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
  } catch (const Exception&) {
    return;
  }
  std::string again;
  try {
    again = EncodeInstallerSettings(info);
  } catch (const Exception&) {
    return;
  }
  Require(DecodeInstallerSettings(again, "fuzz") == info);
}

// The tree text of an encoder, made from what a decoder read.
std::string Reencoded(const TTreeInfo& info) {
  TTreeEncoder encoder;
  for (size_t i = 0; i < info.Entries.size(); ++i) {
    const TTreeRecord& record = info.Entries[i];
    const auto index = static_cast<int32_t>(i);
    const TSha256Digest* digest = info.DigestOf(i);
    if (const TSplitFile* split = info.SplitAt(i))
      encoder.AddSplitFile(index, record.Mode, record.Time, split->Parts, split->CRC, digest);
    else if (record.Kind == TTreeKind::File) encoder.AddFile(index, record.Mode, record.Time, digest);
    else if (record.Kind == TTreeKind::SymbolicLink) encoder.AddSymbolicLink(index, record.Time);
    else if (record.Kind == TTreeKind::HardLink) encoder.AddHardLink(index, record.First);
  }
  for (const auto& folder : info.Folders) encoder.AddFolder(folder.Path, folder.Mode, folder.Time);
  return encoder.Finish();
}

// The tree text as it comes, against a registry of a few entries: what decodes must encode to a
// text that decodes to the same tree.
void DecodeTree(const uint8_t* data, size_t size) {
  static const TEntryList registry = [] {
    TEntryList list;
    for (const char* name : {"a", "b", "c", SettingsEntryName, "d"}) {
      TArchiveEntry entry;
      entry.FileName = name;
      entry.UncompressedSize = 5;
      list.Add(entry.Encode().data());
    }
    return list;
  }();
  std::string text;
  try {
    text = Reencoded(DecodeTreeInfo(std::string(reinterpret_cast<const char*>(data), size), registry, "fuzz"));
  } catch (const Exception&) {
    return;
  }
  Require(Reencoded(DecodeTreeInfo(text, registry, "fuzz")) == text);
}

// The chain text as it comes: what decodes encodes to the very same text (one spelling per chain).
void DecodeChainText(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<TChainArchive> archives;
  try {
    archives = DecodeChain(text, "fuzz");
  } catch (const Exception&) {
    return;
  }
  Require(!archives.empty() && static_cast<int64_t>(archives.size()) <= MaxChainArchives);
  Require(EncodeChain(archives) == text);
}

}  // namespace

void FuzzArchiveReader(const uint8_t* data, size_t size) {
  DecodeSettings(data, size);
  DecodeTree(data, size);
  DecodeChainText(data, size);
  std::vector<uint8_t> bytes(data, data + size);
  if (size >= static_cast<size_t>(ArchiveEntrySize)) CheckPlan(TArchiveEntry::Decode(data));
  // The archive as it comes, then, when its CRC does not match, as it would be with a matching one;
  // the real extraction runs once, on the second.
  int64_t start = ArchiveStart(bytes);
  if (start < 0 || start > static_cast<int64_t>(bytes.size()) - ArchiveFooterSize) {
    ReadAll(bytes, false);
    return;
  }
  size_t footer = bytes.size() - ArchiveFooterSize;
  uint32_t crc = static_cast<uint32_t>(crc32(0, bytes.data() + start, static_cast<uInt>(footer - static_cast<size_t>(start))));
  if (ReadLE32(bytes.data() + footer) != crc) {
    ReadAll(bytes, false);
    WriteLE32(bytes.data() + footer, crc);
  }
  ReadAll(bytes, true);
}

}  // namespace mirvo
