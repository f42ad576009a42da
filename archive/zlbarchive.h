// TZLBArchive: the archive component. It owns one archive at a time: starts a new one
// (CreateArchive), opens and verifies an existing one (OpenArchive), looks entries up, and adds
// files in one update pass (AddFiles) that writes a complete new archive and puts it in place of the
// old one atomically. It keeps no file open between calls.
//
// Archives are outside input: OpenArchive verifies the CRC-32 and never allocates from the
// footer's counts alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive/format.h"
#include "platform/stream.h"
#include "platform/stringlist.h"

namespace mirvo {

class TZLBArchive;
struct TPreparedBody;

enum TArchivePhase : uint8_t {
  apReadRegistry = 0,
  apExtractFile = 1,   // reserved: no operation of this system sets it
  apAddFile = 2,
  apExtractStream = 3, // reserved: no operation of this system sets it
  apWriteRegistry = 4,
  apIdle = 5
};

using TNotifyEvent = std::function<void(TZLBArchive& Sender)>;
using TReplaceFileEvent = std::function<void(TZLBArchive& Sender, const std::string& Filename, bool& Replace)>;
using TFileExtractedEvent = std::function<void(TZLBArchive& Sender, const std::string& filename)>;
using TErrorLogEvent = std::function<void(TZLBArchive& Sender, const std::string& Msg)>;
using TProgressEvent = std::function<void(TZLBArchive& Sender, const std::string& Msg, int32_t Percentage)>;

// Failure texts of the component.
inline constexpr const char* SFileAlreadyExists = "File already exists";
inline constexpr const char* SArchiveNotFound = "Archive file not found";
inline constexpr const char* SUnableToOpenFile = "Unable to open file (%s)";
inline constexpr const char* SArchiveCorrupted = "The archive file appears to be corrupted";
inline constexpr const char* SUnableToReadFileList = "Unable to read archive file list";
inline constexpr const char* SIndexOutOfBounds = "Index out of bounds";
inline constexpr const char* SNoArchiveOpen = "No archive is currently open";
inline constexpr const char* SAlreadyInArchive = "%s already exists in the archive";
inline constexpr const char* SExtractingRegistry = "Extracting archive registry";
inline constexpr const char* SWritingRegistry = "Writing archive registry";
inline constexpr const char* SUpdating = "Updating %s";

// Files above this size are compressed into a second work file instead of memory.
inline constexpr int64_t MaxInMemoryFileSize = 20971520;

class TZLBArchive {
 public:
  TZLBArchive();            // Create: defaults, CRC table
  virtual ~TZLBArchive();   // Destroy: closes silently
  TZLBArchive(const TZLBArchive&) = delete;
  TZLBArchive& operator=(const TZLBArchive&) = delete;

  // Published properties.
  TFileCompressionLevel CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(TFileCompressionLevel value) { FCompressionLevel = value; }
  bool ExtractWithPath() const { return FExtractWithPath; }
  void SetExtractWithPath(bool value) { FExtractWithPath = value; }
  bool CheckCRC() const { return FCheckCRC; }
  void SetCheckCRC(bool value) { FCheckCRC = value; }
  bool SavePaths() const { return FSavePaths; }
  void SetSavePaths(bool value) { FSavePaths = value; }
  bool RecursePaths() const { return FRecursePaths; }
  void SetRecursePaths(bool value) { FRecursePaths = value; }

  // Published events: optional, raised synchronously on the caller's thread.
  TReplaceFileEvent OnReplaceFile;
  TFileExtractedEvent OnFileExtracted;
  TNotifyEvent OnArchiveOpened;
  TFileExtractedEvent OnStreamExtracted;
  TErrorLogEvent OnErrorLogged;
  TProgressEvent OnProgress;

  void CreateArchive(const std::string& path);
  bool OpenArchive(const std::string& path);
  void CloseArchive();
  TArchiveEntry GetEntry(int32_t index) const;
  int32_t IndexOfEntry(const std::string& fileName) const;
  int32_t EntryCount() const { return static_cast<int32_t>(FEntries.size()); }
  uint32_t StreamCRC(TStream& stream, int64_t trailingBytes) const;
  void BuildCRCTable();
  // Raises OnProgress by FPhase. senderPosition is the reporting compression stream's position
  // (input consumed) in the phases that read it.
  void DoProgress(int64_t senderPosition = 0);

  // The update pass. Consumes List (see the implementation for the order). Throws when the pass
  // cannot complete; the archive file and this component are then as they were before the call.
  void AddFiles(TStringList& List);

  const std::string& ArchivePath() const { return FArchivePath; }
  bool IsNewArchive() const { return FNewArchive; }
  const TArchiveFooter& Footer() const { return FFooter; }
  TArchivePhase Phase() const { return FPhase; }

 protected:
  virtual std::string GetTempFile();
  virtual void AddDirectory(const std::string& Dir, TStringList& List);
  void WriteRegistry(TStream& Stream);

  bool FNewArchive = false;
  std::string FArchivePath;
  TArchiveFooter FFooter;
  std::vector<TArchiveEntry> FEntries;
  TFileCompressionLevel FCompressionLevel = fcDefault;
  bool FExtractWithPath = false;
  bool FRecursePaths = false;
  bool FSavePaths = false;
  bool FCheckCRC = false;
  TCRCTable FCRCTable{};
  TArchivePhase FPhase = apIdle;
  std::string FProgressCaption;
  int32_t FProgressTotal = 0;
  int32_t FProgressDone = 0;

 private:
  void LoadRegistry(class TFileStream& file);
  void AddOneFile(const std::string& path, TPreparedBody& body, TStream& work);
  void ReportBodyProgress(const TPreparedBody& body);
  std::string StoredName(const std::string& path) const;
  bool FDestroying = false;
};

// Percentage done / total * 100, rounded to nearest with halves to even.
int32_t ProgressPercentage(double done, double total);

}  // namespace mirvo
