// POSIX file streams: open modes with flock-based sharing; see filestream.h.
#include "platform/filestream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/exception.h"
#include "platform/posix/filestamp.h"

namespace mirvo {

namespace {
// One hook shared by every stream, and empty until set. Write and AppendFile ask it before
// writing, and a true answer fails with ENOSPC.
TFileStream::TWriteFaultHook& WriteFaultHook() {
  static TFileStream::TWriteFaultHook hook;
  return hook;
}
// Only ReadOnceAt asks this hook. A nonzero answer is thrown as that error number.
TFileStream::TReadFaultHook& ReadFaultHook() {
  static TFileStream::TReadFaultHook hook;
  return hook;
}
}  // namespace

void TFileStream::SetWriteFaultHook(TWriteFaultHook hook) { WriteFaultHook() = std::move(hook); }
void TFileStream::SetReadFaultHook(TReadFaultHook hook) { ReadFaultHook() = std::move(hook); }

// Every mode takes an exclusive flock except OpenReadShareDenyWrite, which takes a shared one.
// Create keeps existing contents until the lock is held, and CreateNew refuses an existing name or
// a link.
TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FFileName(fileName) {
  int flags = O_CLOEXEC;
  int lock = LOCK_EX;
  bool creating = false;
  switch (mode) {
    case TFileMode::OpenReadShareDenyWrite: flags |= O_RDONLY; lock = LOCK_SH; break;
    case TFileMode::OpenReadExclusive: flags |= O_RDONLY; break;
    case TFileMode::OpenReadWriteExclusive: flags |= O_RDWR; break;
    case TFileMode::Create: flags |= O_RDWR | O_CREAT; creating = true; break;
    case TFileMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; creating = true; break;
  }
  const char* failure = creating ? SFCreateError : SFOpenError;
  if (fileName.empty()) throw Exception(FormatMessage(failure, fileName), TErrorKind::Io);
  // A named pipe would hold the open (and the reads) until some other program writes to it, and a
  // device has no end: only regular files are opened. O_NONBLOCK keeps the open of a pipe from
  // waiting, so the check below can refuse it; on a regular file it changes nothing.
  if (!creating) flags |= O_NONBLOCK;
  // The permission argument matters only with O_CREAT. CreateNew gets 0600, and Create gets 0666
  // less the umask.
  int fd = ::open(fileName.c_str(), flags, mode == TFileMode::CreateNew ? 0600 : 0666);
  if (fd < 0) {
    int error = errno;
    throw Exception(FormatMessage(failure, fileName),
                    error == ENOENT && !creating ? TErrorKind::Missing : TErrorKind::Io, error);
  }
  struct stat info {};
  const bool stated = ::fstat(fd, &info) == 0;
  // A folder passes this test so that the next one can report it as EISDIR.
  if (stated && !S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw Exception(FormatMessage(failure, fileName) + " (not a regular file)", TErrorKind::Io);
  }
  // LOCK_NB makes a file locked by another holder fail at once instead of waiting.
  if (!stated || S_ISDIR(info.st_mode) || ::flock(fd, lock | LOCK_NB) != 0) {
    int error = stated && S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    throw Exception(FormatMessage(failure, fileName), TErrorKind::Io, error);
  }
  // Emptying only after the lock is held, so a file in use by another is never truncated.
  if (mode == TFileMode::Create && ::ftruncate(fd, 0) != 0) {
    int error = errno;
    ::close(fd);
    throw Exception(FormatMessage(failure, fileName), TErrorKind::Io, error);
  }
  FHandle = fd;
  // The stamp is taken from the same fstat as the type check, so it describes exactly the file
  // that was opened.
  if (!creating) FOpenStamp = StampOf(info);
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::Close() {
  if (FHandle < 0) return;
  // The handle is cleared before close, so the destructor never closes it again, even when close
  // throws.
  int fd = FHandle;
  FHandle = -1;
  if (::close(fd) != 0) throw Exception(SWriteError, TErrorKind::Io, errno);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (FHandle < 0) throw Exception(SReadError, TErrorKind::Io);
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  // Loops until count bytes are read or the end is reached. A shorter result therefore means end
  // of file.
  while (done < count) {
    ssize_t got = ::read(FHandle, out + done, static_cast<size_t>(count - done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Exception(SReadError, TErrorKind::Io, errno);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

// pread names its offset and leaves the file's position alone.
bool TFileStream::ReadsAtConcurrently() const { return true; }

// Same loop as Read, at offset + done, without moving the stream's position.
int64_t TFileStream::ReadAt(int64_t offset, void* buffer, int64_t count) {
  if (FHandle < 0) throw Exception(SReadError, TErrorKind::Io);
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(FHandle, out + done, static_cast<size_t>(count - done), offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Exception(SReadError, TErrorKind::Io, errno);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

int64_t TFileStream::ReadOnceAt(int64_t offset, void* buffer, int64_t count) {
  if (FHandle < 0) throw Exception(SReadError, TErrorKind::Io);
  if (ReadFaultHook()) {
    if (int fault = ReadFaultHook()(FFileName, offset, count)) throw Exception(SReadError, TErrorKind::Io, fault);
  }
  // One pread only, so fewer than count bytes may come back before the end. 0 means end of file.
  for (;;) {
    ssize_t got = ::pread(FHandle, buffer, static_cast<size_t>(count), offset);
    if (got >= 0) return got;
    if (errno != EINTR) throw Exception(SReadError, TErrorKind::Io, errno);
  }
}

TFileStamp TFileStream::CurrentStamp() const {
  struct stat info {};
  if (FHandle < 0 || ::fstat(FHandle, &info) != 0) throw Exception(SReadError, TErrorKind::Io, errno);
  return StampOf(info);
}

void TFileStream::Write(const void* buffer, int64_t count) {
  // A count of zero or less returns before the closed-stream check.
  if (count <= 0) return;
  if (FHandle < 0) throw Exception(SWriteError, TErrorKind::Io);
  if (WriteFaultHook() && WriteFaultHook()(FFileName)) throw Exception(SWriteError, TErrorKind::Io, ENOSPC);
  auto* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t put = ::write(FHandle, in + done, static_cast<size_t>(count - done));
    if (put < 0) {
      if (errno == EINTR) continue;
      throw Exception(SWriteError, TErrorKind::Io, errno);
    }
    // A write that takes nothing is treated as a full device.
    if (put == 0) throw Exception(SWriteError, TErrorKind::Io, ENOSPC);
    done += put;
  }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::Beginning ? SEEK_SET : origin == TSeekOrigin::Current ? SEEK_CUR : SEEK_END;
  // A closed stream becomes -1 and so throws like a failed lseek.
  off_t result = FHandle < 0 ? -1 : ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (result < 0) throw Exception(SReadError, TErrorKind::Io);
  return result;
}

int64_t TFileStream::Size() {
  struct stat info {};
  if (FHandle < 0 || ::fstat(FHandle, &info) != 0) throw Exception(SReadError, TErrorKind::Io);
  return info.st_size;
}

void TFileStream::SetSize(int64_t size) {
  // ftruncate grows the file with zeros or cuts it short.
  if (FHandle < 0 || ::ftruncate(FHandle, static_cast<off_t>(size)) != 0)
    throw Exception(SWriteError, TErrorKind::Io);
}

int64_t TFileStream::AppendFile(TFileStream& source) {
  const int64_t total = source.Size();
  // from starts at 0 in the source whatever its position is, while the output goes to this
  // stream's current position and advances it.
  loff_t from = 0;
  int64_t done = 0;
  while (done < total) {
    if (WriteFaultHook() && WriteFaultHook()(FFileName)) throw Exception(SWriteError, TErrorKind::Io, ENOSPC);
    ssize_t moved = ::copy_file_range(source.FHandle, &from, FHandle, nullptr,
                                      static_cast<size_t>(std::min<int64_t>(total - done, 1 << 30)), 0);
    if (moved < 0 && errno == EINTR) continue;
    // The fallback is taken only while nothing has been copied yet, so bytes are never written
    // twice.
    if (moved < 0 && done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
      source.SetPosition(0);  // not supported here: copy through a buffer
      return CopyFrom(source, total);
    }
    if (moved < 0) throw Exception(SWriteError, TErrorKind::Io, errno);
    // A zero before total means the source got shorter meanwhile.
    if (moved == 0) throw Exception(SReadError, TErrorKind::Io);
    done += moved;
  }
  return done;
}

void TFileStream::Sync() {
  if (FHandle < 0 || ::fsync(FHandle) != 0) throw Exception(SWriteError, TErrorKind::Io, errno);
}

}  // namespace mirvo
