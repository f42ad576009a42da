// TWorkStream: the work file of the update pass (the work archive). It keeps the CRC-32 of
// everything appended to it since the archive being written began (the file's start, or where
// StartArchive put it when one work file holds several archives one after another), so the
// archive's CRC is known the moment its last byte is written instead of being read back; the value
// stays valid while writes only append, and truncating to the last checkpoint, or to a mark,
// restores the value it had there.
//
// Appended bytes are gathered in a buffer of BufferSize and written in large pieces, and the
// position is kept here rather than asked of the system: a pass of many small files costs a few
// system calls, not several per file. What is written at once (a body of BufferSize or more) goes
// straight to the file. Truncating into the buffered bytes only shortens the buffer.
//
// Any failure to read or write a work file is a failure of the whole pass, never of the one
// source file being added: it is raised as EWorkFileError, which the per-file handling lets through.
// A failed write may surface with a later write or with Commit, which writes what is still buffered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "platform/filestream.h"

namespace mirvo {

class EWorkFileError : public Exception {
 public:
  using Exception::Exception;
};

class TWorkStream : public TStream {
 public:
  TWorkStream(const std::string& fileName, TFileMode mode);

  int64_t Read(void* buffer, int64_t count) override;
  void Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FSize; }
  void SetSize(int64_t size) override;

  void Checkpoint() {
    FCheckpointSize = FSize;
    FCheckpointCRC = FCRC;
    FCheckpointValid = FValid;
  }
  // Where the stream ends and what its CRC is there, to cut back to later with CutBack, also
  // across archives begun since (which checkpoints do not survive).
  struct TMark {
    int64_t Size = 0;
    int64_t ArchiveStart = 0;
    uint32_t CRC = 0;
    bool Valid = false;
  };
  TMark Mark() const { return {FSize, FArchiveStart, FCRC, FValid}; }
  // Truncates the stream to the mark, puts the position there, and makes the archive that was
  // being written at the mark the current one again, its CRC as it was; a checkpoint is set there.
  void CutBack(const TMark& mark);
  // The next archive begins at the stream's end (the position must be there): the CRC counts
  // from here on, and a checkpoint is set here.
  void StartArchive();
  int64_t ArchiveStart() const { return FArchiveStart; }
  // After bytes behind the last checkpoint were rewritten in place (which leaves the CRC
  // unknown), reads them back to count them again from the checkpoint's value: the CRC is then
  // known without reading the whole file. Nothing changes when the checkpoint's CRC was unknown.
  void RecountFromCheckpoint();
  bool CRCValid() const { return FValid; }
  uint32_t CRC() const { return FCRC; }
  // The CRC-32 of the current archive's bytes: the value kept, or, when writes in place made it
  // unknown, the one read back from the archive's start.
  uint32_t ArchiveCRC();
  // Writes what is buffered and closes, reporting failure as EWorkFileError; durable also flushes
  // the data to the device first (wanted when the file is about to replace one whose loss would
  // matter).
  void Commit(bool durable);

  static constexpr int64_t BufferSize = 1 << 20;

 private:
  [[noreturn]] void Fail(const Exception& cause) const;
  // The CRC-32 of the bytes from from to the end, read back, continuing crc.
  uint32_t CountFrom(int64_t from, uint32_t crc);
  // Writes bytes to the file at FWritten, the end of what it holds.
  void Append(const void* bytes, int64_t count);
  // Writes the buffered bytes to the file (they start at FWritten).
  void Flush();
  // Puts the file's own position at offset, unless it is there.
  void PlaceFile(int64_t offset);

  TFileStream FFile;
  int64_t FSize = 0;      // the stream's size, buffered bytes included
  int64_t FPosition = 0;  // the stream's position
  int64_t FWritten = 0;   // bytes in the file itself; the buffer holds those after them
  int64_t FFilePosition = 0;
  std::vector<uint8_t> FBuffer;
  uint32_t FCRC = 0;
  bool FValid = false;
  int64_t FArchiveStart = 0;  // where the bytes that FCRC counts begin
  int64_t FCheckpointSize = -1;
  uint32_t FCheckpointCRC = 0;
  bool FCheckpointValid = false;
};

}  // namespace mirvo
