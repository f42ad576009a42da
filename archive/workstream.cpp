// See workstream.h.
#include "archive/workstream.h"

#include "archive/crc32.h"

namespace mirvo {

TWorkStream::TWorkStream(const std::string& fileName, TFileMode mode) : FFile(fileName, mode) {
  FSize = FFile.Size();
  FValid = FSize == 0;
}

void TWorkStream::Fail(const Exception& cause) const {
  std::string message = "Unable to write file (" + FFile.FileName() + "): " + cause.Message();
  if (cause.OsError() != 0) message += " (" + SystemErrorMessage(cause.OsError()) + ")";
  throw EWorkFileError(message, TErrorKind::Io, cause.OsError());
}

int64_t TWorkStream::Read(void* buffer, int64_t count) {
  try {
    return FFile.Read(buffer, count);
  } catch (const Exception& e) {
    Fail(e);
  }
}

void TWorkStream::Write(const void* buffer, int64_t count) {
  try {
    int64_t at = FFile.Position();
    FFile.Write(buffer, count);
    if (at == FSize) {
      if (FValid) FCRC = Crc32(FCRC, buffer, static_cast<size_t>(count));
    } else {
      FValid = false;
    }
    if (at + count > FSize) FSize = at + count;
  } catch (const Exception& e) {
    FValid = false;
    Fail(e);
  }
}

int64_t TWorkStream::Seek(int64_t offset, TSeekOrigin origin) {
  try {
    return FFile.Seek(offset, origin);
  } catch (const Exception& e) {
    Fail(e);
  }
}

void TWorkStream::SetSize(int64_t size) {
  try {
    FFile.SetSize(size);
  } catch (const Exception& e) {
    Fail(e);
  }
  if (size == FCheckpointSize) {
    FCRC = FCheckpointCRC;
    FValid = FCheckpointValid;
  } else if (size != FSize) {
    FValid = false;
  }
  FSize = size;
}

void TWorkStream::Commit(bool durable) {
  try {
    if (durable) FFile.Sync();
    FFile.Close();
  } catch (const Exception& e) {
    Fail(e);
  }
}

}  // namespace mirvo
