// The abstract stream's shared operations and the memory stream; see stream.h.
#include "platform/stream.h"

#include <algorithm>
#include <cstring>

#include "platform/exception.h"

namespace mirvo {

// Finds the size by seeking to the end and back to the saved position.
int64_t TStream::Size() {
  int64_t here = Seek(0, TSeekOrigin::Current);
  int64_t size = Seek(0, TSeekOrigin::End);
  Seek(here, TSeekOrigin::Beginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // Read may return fewer bytes than asked, so it loops; zero or less before count is reached
  // throws.
  while (done < count) {
    int64_t got = Read(out + done, count - done);
    if (got <= 0) throw Exception(SReadError, TErrorKind::Io);
    done += got;
  }
}

// Unlike ReadBuffer, a short read ends the loop instead of throwing; the position is left at
// offset plus the bytes read.
int64_t TStream::ReadAt(int64_t offset, void* buffer, int64_t count) {
  SetPosition(offset);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t got = Read(out + done, count - done);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 rewinds the source and takes its whole size.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // The buffer holds at most MaxBufSize bytes and at least one: count 100000 copies 61440 bytes,
  // then 38560.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), MaxBufSize)));
  int64_t left = count;
  while (left > 0) {
    int64_t piece = std::min<int64_t>(left, MaxBufSize);
    // When the source ends early ReadBuffer throws, and the blocks already written stay written.
    source.ReadBuffer(buffer.data(), piece);
    WriteBuffer(buffer.data(), piece);
    left -= piece;
  }
  return count;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // The position may lie past the end after a Seek; nothing is read then.
  if (count <= 0 || FPosition >= Size()) return 0;
  int64_t n = std::min<int64_t>(count, Size() - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

void TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return;
  // Writing past the end grows the data; resize fills any gap before the position with zeros.
  if (FPosition + count > Size()) FData.resize(static_cast<size_t>(FPosition + count));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::Beginning ? 0 : origin == TSeekOrigin::Current ? FPosition : Size();
  int64_t target = base + offset;
  // Seeking past the end is allowed; only a negative position throws.
  if (target < 0) throw Exception(SReadError, TErrorKind::Io);
  FPosition = target;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
  FData.resize(static_cast<size_t>(size));
  // Shrinking pulls the position back to the new end.
  FPosition = std::min(FPosition, size);
}

}  // namespace mirvo
