// Win32 file streams: the open modes are CreateFileW share modes, so sharing is enforced by the
// system ("others may read but not write" is FILE_SHARE_READ, "no sharing" is 0); see
// filestream.h. The stream keeps its handle in the header's int: Win32 kernel handles are
// defined to fit in 32 bits (HandleToLong / LongToHandle), and INVALID_HANDLE_VALUE maps to -1,
// the header's "closed".
#include "platform/win32/winapi.h"

#include <algorithm>

#include "platform/exception.h"
#include "platform/filestream.h"

namespace mirvo {

namespace {

TFileStream::TWriteFaultHook& WriteFaultHook() {
  static TFileStream::TWriteFaultHook hook;
  return hook;
}

TFileStream::TReadFaultHook& ReadFaultHook() {
  static TFileStream::TReadFaultHook hook;
  return hook;
}

HANDLE Native(int handle) { return ::LongToHandle(handle); }

// ReadFile and WriteFile move at most a DWORD at once; pieces of 1 GiB keep well below.
constexpr int64_t MaxPiece = int64_t{1} << 30;

}  // namespace

void TFileStream::SetWriteFaultHook(TWriteFaultHook hook) { WriteFaultHook() = std::move(hook); }
void TFileStream::SetReadFaultHook(TReadFaultHook hook) { ReadFaultHook() = std::move(hook); }

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FFileName(fileName) {
  DWORD access = GENERIC_READ;
  DWORD share = 0;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  bool creating = false;
  switch (mode) {
    case TFileMode::OpenReadShareDenyWrite: share = FILE_SHARE_READ; break;
    case TFileMode::OpenReadExclusive: break;
    case TFileMode::OpenReadWriteExclusive: access |= GENERIC_WRITE; break;
    case TFileMode::Create:
      access |= GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      creating = true;
      break;
    case TFileMode::CreateNew:
      // CREATE_NEW fails on any existing name, a link included; the flag keeps the open itself
      // from following a reparse point.
      access |= GENERIC_WRITE;
      disposition = CREATE_NEW;
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
      creating = true;
      break;
  }
  const char* failure = creating ? SFCreateError : SFOpenError;
  if (fileName.empty()) throw Exception(FormatMessage(failure, fileName), TErrorKind::Io);
  win32::THandle file(::CreateFileW(win32::Widen(fileName).c_str(), access, share, nullptr, disposition, flags, nullptr));
  if (!file.Valid()) {
    int error = win32::LastError();
    bool missing = !creating && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    throw Exception(FormatMessage(failure, fileName), missing ? TErrorKind::Missing : TErrorKind::Io, error);
  }
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, so the handle is a file's.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!creating && ::GetFileInformationByHandle(file.Get(), &info)) FOpenStamp = win32::StampOf(info);
  FHandle = HandleToLong(file.Release());
}

TFileStream::~TFileStream() {
  if (FHandle != -1) ::CloseHandle(Native(FHandle));
}

void TFileStream::Close() {
  if (FHandle == -1) return;
  HANDLE handle = Native(FHandle);
  FHandle = -1;
  if (!::CloseHandle(handle)) throw Exception(SWriteError, TErrorKind::Io, win32::LastError());
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (FHandle == -1) throw Exception(SReadError, TErrorKind::Io);
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    DWORD got = 0;
    DWORD piece = static_cast<DWORD>(std::min(count - done, MaxPiece));
    if (!::ReadFile(Native(FHandle), out + done, piece, &got, nullptr))
      throw Exception(SReadError, TErrorKind::Io, win32::LastError());
    if (got == 0) break;
    done += got;
  }
  return done;
}

// ReadAt moves the handle's position and puts it back: one read at a time.
bool TFileStream::ReadsAtConcurrently() const { return false; }

int64_t TFileStream::ReadAt(int64_t offset, void* buffer, int64_t count) {
  // A synchronous handle moves its position even when the read names an offset, so the
  // position is put back afterwards.
  int64_t here = Seek(0, TSeekOrigin::Current);
  Seek(offset, TSeekOrigin::Beginning);
  int64_t got = Read(buffer, count);
  Seek(here, TSeekOrigin::Beginning);
  return got;
}

int64_t TFileStream::ReadOnceAt(int64_t offset, void* buffer, int64_t count) {
  if (ReadFaultHook()) {
    if (int fault = ReadFaultHook()(FFileName, offset, count)) throw Exception(SReadError, TErrorKind::Io, fault);
  }
  return ReadAt(offset, buffer, count);
}

TFileStamp TFileStream::CurrentStamp() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (FHandle == -1 || !::GetFileInformationByHandle(Native(FHandle), &info))
    throw Exception(SReadError, TErrorKind::Io, FHandle == -1 ? 0 : win32::LastError());
  return win32::StampOf(info);
}

void TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return;
  if (FHandle == -1) throw Exception(SWriteError, TErrorKind::Io);
  if (WriteFaultHook() && WriteFaultHook()(FFileName)) throw Exception(SWriteError, TErrorKind::Io, ERROR_DISK_FULL);
  const auto* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    DWORD put = 0;
    DWORD piece = static_cast<DWORD>(std::min(count - done, MaxPiece));
    if (!::WriteFile(Native(FHandle), in + done, piece, &put, nullptr))
      throw Exception(SWriteError, TErrorKind::Io, win32::LastError());
    if (put == 0) throw Exception(SWriteError, TErrorKind::Io, ERROR_DISK_FULL);
    done += put;
  }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  DWORD method = origin == TSeekOrigin::Beginning ? FILE_BEGIN : origin == TSeekOrigin::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER result{};
  if (FHandle == -1 || !::SetFilePointerEx(Native(FHandle), distance, &result, method))
    throw Exception(SReadError, TErrorKind::Io);
  return result.QuadPart;
}

int64_t TFileStream::Size() {
  LARGE_INTEGER size{};
  if (FHandle == -1 || !::GetFileSizeEx(Native(FHandle), &size)) throw Exception(SReadError, TErrorKind::Io);
  return size.QuadPart;
}

void TFileStream::SetSize(int64_t size) {
  // The end of file is set at the position, which is then put back, as ftruncate leaves it.
  int64_t here = Seek(0, TSeekOrigin::Current);
  Seek(size, TSeekOrigin::Beginning);
  if (!::SetEndOfFile(Native(FHandle))) throw Exception(SWriteError, TErrorKind::Io, win32::LastError());
  Seek(here, TSeekOrigin::Beginning);
}

void TFileStream::Sync() {
  if (FHandle == -1 || !::FlushFileBuffers(Native(FHandle))) throw Exception(SWriteError, TErrorKind::Io, win32::LastError());
}

int64_t TFileStream::AppendFile(TFileStream& source) {
  const int64_t total = source.Size();
  source.SetPosition(0);
  return CopyFrom(source, total);
}

}  // namespace mirvo
