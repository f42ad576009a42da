// File streams in the system's open modes. Sharing is modelled with advisory whole-file locks:
// "others may read but not write" takes a shared lock, "no sharing" an exclusive one; a lock that
// cannot be had at once makes the open fail, as a sharing violation would.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/stream.h"

namespace mirvo {

// On POSIX systems every mode opens regular files only: a folder, a named pipe, a socket or a
// device is refused at once, never waited for ("Cannot open file %s (not a regular file)").
enum class TFileMode {
  OpenReadShareDenyWrite,  // existing file, read only; others may read but not write
  OpenReadExclusive,       // existing file, read only; no sharing
  OpenReadWriteExclusive,  // existing file, read and write; no sharing
  Create,                  // created, or an existing one emptied; read and write; no sharing
  CreateNew                // created exclusively (fails if the name exists, never follows a
                           // symbolic link), mode 0600; read and write; no sharing
};

class TFileStream : public TStream {
 public:
  // Throws "Cannot open file %s" (open modes) or "Cannot create file %s" (create modes).
  TFileStream(const std::string& fileName, TFileMode mode);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  void Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  // Reads at an absolute offset without moving the position; returns bytes read.
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override;
  // One read of the system's at an absolute offset: returns what that one read gave, 0 at the
  // file's end. A reader that loops over it knows how many bytes came before a failure, which
  // ReadAt does not tell. Failures are "Stream read error" with the system's error code.
  int64_t ReadOnceAt(int64_t offset, void* buffer, int64_t count);
  bool ReadsAtConcurrently() const override;
  // Appends the whole of source (from its first byte) at this stream's position, letting the
  // system copy the bytes where it can; returns the number copied. Failures are "Stream read
  // error" / "Stream write error".
  int64_t AppendFile(TFileStream& source);
  // Flushes the file's data to the device ("Stream write error" on failure).
  void Sync();
  // Closes now, reporting a failed close as "Stream write error"; the destructor closes silently.
  void Close();

  const std::string& FileName() const { return FFileName; }
  // The file as the open found it (size, times, identity), taken by the open itself: a reader
  // that compares it with a later stamp of the path learns whether the file changed meanwhile.
  // Open modes only; a created file's stamp is left empty.
  const TFileStamp& OpenStamp() const { return FOpenStamp; }
  // The open file as it is now, asked of the handle rather than the path ("Stream read error"
  // when the system cannot tell).
  TFileStamp CurrentStamp() const;

  // Test hook: when set and it returns true for a write to this file name, the write fails as
  // a full disk would. Not thread-safe to change while streams are in use.
  using TWriteFaultHook = std::function<bool(const std::string& fileName)>;
  static void SetWriteFaultHook(TWriteFaultHook hook);
  // Test hook: when set, every ReadOnceAt of a file asks it first, with the file's name, the
  // offset and the count, which it may lower (a short read, as files under /proc give a page at
  // a time); a result other than 0 is a system error code that the read fails with, as a file
  // that refuses to be read (some under /sys and /proc do) would. Same rules as the write hook.
  using TReadFaultHook = std::function<int(const std::string& fileName, int64_t offset, int64_t& count)>;
  static void SetReadFaultHook(TReadFaultHook hook);

 private:
  friend class TFileReplacement;
  // Takes over the descriptor of a file that was just created exclusively, so no lock is needed.
  TFileStream(std::string fileName, int handle) : FFileName(std::move(fileName)), FHandle(handle) {}

  std::string FFileName;
  int FHandle = -1;
  TFileStamp FOpenStamp;
};

}  // namespace mirvo
