// See workstream.h.
#include "archive/workstream.h"

#include <algorithm>

#include "archive/crc32.h"

namespace mirvo {

// FSize and FWritten both start at the file's current size, while FPosition stays at zero. The
// kept CRC counts as known only for an empty file, because then it is zero. For a file that
// already holds bytes, ArchiveCRC has to read them back.
TWorkStream::TWorkStream(const std::string& fileName, TFileMode mode) : FFile(fileName, mode) {
  FSize = FWritten = FFile.Size();
  FFilePosition = FFile.Position();
  FValid = FSize == 0;
  FBuffer.reserve(static_cast<size_t>(BufferSize));
}

// Fail wraps the cause in an EWorkFileError that carries the file name, the cause's message and,
// when the OS error code is nonzero, its system text. It never returns.
void TWorkStream::Fail(const Exception& cause) const {
  std::string message = "Unable to write file (" + FFile.FileName() + "): " + cause.Message();
  if (cause.OsError() != 0) message += " (" + SystemErrorMessage(cause.OsError()) + ")";
  throw EWorkFileError(message, TErrorKind::Io, cause.OsError());
}

void TWorkStream::PlaceFile(int64_t offset) {
  if (FFilePosition != offset) FFilePosition = FFile.Seek(offset, TSeekOrigin::Beginning);
}

// Append always writes at FWritten, wherever FPosition is. A failed write may leave part of the
// bytes in the file, so the kept CRC is no longer known.
void TWorkStream::Append(const void* bytes, int64_t count) {
  try {
    PlaceFile(FWritten);
    FFile.Write(bytes, count);
  } catch (const Exception& e) {
    FValid = false;
    Fail(e);
  }
  FWritten += count;
  FFilePosition = FWritten;
}

void TWorkStream::Flush() {
  if (FBuffer.empty()) return;
  Append(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
  FBuffer.clear();
}

// Read flushes first so that buffered bytes are in the file and can be read. Only a successful
// read moves FPosition.
int64_t TWorkStream::Read(void* buffer, int64_t count) {
  Flush();
  try {
    PlaceFile(FPosition);
    const int64_t got = FFile.Read(buffer, count);
    FPosition += got;
    FFilePosition = FPosition;
    return got;
  } catch (const Exception& e) {
    Fail(e);
  }
}

// A write at the end is buffered and extends the CRC, when it is known. For example, with
// 1,048,000 bytes buffered, a 1,000-byte write passes 1,048,576, so the buffer is flushed and the
// new bytes then start a fresh buffer.
void TWorkStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return;
  if (FPosition == FSize) {
    if (FValid) FCRC = Crc32(FCRC, buffer, static_cast<size_t>(count));
    if (static_cast<int64_t>(FBuffer.size()) + count > BufferSize) Flush();
    if (count < BufferSize) {
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      FBuffer.insert(FBuffer.end(), bytes, bytes + count);
    } else {
      Append(buffer, count);  // the buffer is empty here
    }
    // In the buffered case FSize grows but FWritten does not; Flush and Append move FWritten
    // later.
    FPosition = FSize = FSize + count;
    return;
  }
  // Anywhere but the end: the buffer goes first, and the CRC no longer tells the whole.
  Flush();
  FValid = false;
  try {
    PlaceFile(FPosition);
    FFile.Write(buffer, count);
  } catch (const Exception& e) {
    Fail(e);
  }
  FPosition += count;
  FFilePosition = FPosition;
  // The buffer was flushed, so a write past the end makes the file's own size the stream's size.
  if (FPosition > FSize) FSize = FWritten = FPosition;
}

// Seeking past the end is allowed; only a negative result fails. A later write there takes the
// in-place path.
int64_t TWorkStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == TSeekOrigin::Beginning ? 0 : origin == TSeekOrigin::Current ? FPosition : FSize;
  if (base + offset < 0) Fail(Exception(SReadError, TErrorKind::Io));
  FPosition = base + offset;
  return FPosition;
}

// A size between FWritten and FSize only shortens the buffer. For example, with FWritten 100 and
// FSize 150, SetSize(120) keeps 20 buffered bytes. FPosition is left where it was.
void TWorkStream::SetSize(int64_t size) {
  if (size >= FWritten && size <= FSize) {
    FBuffer.resize(static_cast<size_t>(size - FWritten));
  } else {
    Flush();
    try {
      FFile.SetSize(size);
    } catch (const Exception& e) {
      Fail(e);
    }
    FWritten = size;
  }
  // The checkpoint's size restores its CRC state. Any other new size makes the CRC unknown, while
  // an unchanged size keeps it.
  if (size == FCheckpointSize) {
    FCRC = FCheckpointCRC;
    FValid = FCheckpointValid;
  } else if (size != FSize) {
    FValid = false;
  }
  FSize = size;
}

uint32_t TWorkStream::CountFrom(int64_t from, uint32_t crc) {
  Flush();
  // The buffer holds at least one byte even when from is at or past FSize; in that case the loop
  // never runs.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(FSize - from, 1, BufferSize)));
  for (int64_t at = from; at < FSize;) {
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(buffer.size()), FSize - at);
    int64_t got = 0;
    try {
      got = FFile.ReadAt(at, buffer.data(), want);
    } catch (const Exception& e) {
      Fail(e);
    }
    // A short read fails rather than leaving a CRC over fewer bytes.
    if (got != want) Fail(Exception(SReadError, TErrorKind::Io));
    crc = Crc32(crc, buffer.data(), static_cast<size_t>(got));
    at += got;
  }
  return crc;
}

void TWorkStream::RecountFromCheckpoint() {
  // FCheckpointSize of -1 means that no checkpoint has been set.
  if (FCheckpointSize < 0 || !FCheckpointValid || FCheckpointSize > FSize) return;
  FCRC = CountFrom(FCheckpointSize, FCheckpointCRC);
  FValid = true;
}

uint32_t TWorkStream::ArchiveCRC() {
  if (!FValid) {
    FCRC = CountFrom(FArchiveStart, 0);
    FValid = true;
  }
  return FCRC;
}

void TWorkStream::StartArchive() {
  // An archive can start only at the stream's end.
  if (FPosition != FSize) Fail(Exception(SWriteError, TErrorKind::Io));
  FArchiveStart = FSize;
  FCRC = 0;
  FValid = true;
  Checkpoint();
}

void TWorkStream::CutBack(const TMark& mark) {
  // SetSize may restore checkpoint state, but the lines after it overwrite that state with the
  // mark's values.
  SetSize(mark.Size);
  FPosition = mark.Size;
  FArchiveStart = mark.ArchiveStart;
  FCRC = mark.CRC;
  FValid = mark.Valid;
  Checkpoint();
}

void TWorkStream::Commit(bool durable) {
  Flush();
  try {
    if (durable) FFile.Sync();
    FFile.Close();
  } catch (const Exception& e) {
    Fail(e);
  }
}

}  // namespace mirvo
