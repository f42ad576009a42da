// TWorkStream: the work file of the update pass (the work archive). It keeps the CRC-32 of
// everything appended to it, so the archive's CRC is known the moment its last byte is written
// instead of being read back; the value stays valid while writes only append, and truncating to
// the last checkpoint restores the checkpoint's value.
//
// Any failure to read or write a work file is a failure of the whole pass, never of the one
// source file being added: it is raised as EWorkFileError, which the per-file handling lets through.
#pragma once

#include <cstdint>
#include <string>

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
  bool CRCValid() const { return FValid; }
  uint32_t CRC() const { return FCRC; }
  // Closes, reporting failure as EWorkFileError; durable also flushes the data to the device first
  // (wanted when the file is about to replace one whose loss would matter).
  void Commit(bool durable);

 private:
  [[noreturn]] void Fail(const Exception& cause) const;

  TFileStream FFile;
  int64_t FSize = 0;
  uint32_t FCRC = 0;
  bool FValid = false;
  int64_t FCheckpointSize = -1;
  uint32_t FCheckpointCRC = 0;
  bool FCheckpointValid = false;
};

}  // namespace mirvo
