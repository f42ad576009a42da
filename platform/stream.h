// Byte streams: the abstract stream with the platform's read/write/copy contract, and a memory
// stream. File streams live in filestream.h.
//
// Contract: Read returns the bytes actually read (fewer only at the end) and throws on an I/O
// failure; Write writes everything or throws "Stream write error". ReadBuffer and WriteBuffer
// throw "Stream read error" / "Stream write error" when fewer bytes move than asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirvo {

enum class TSeekOrigin { Beginning, Current, End };

// The largest block the stream copy moves at once.
inline constexpr int64_t MaxBufSize = 61440;

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual void Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::Beginning); }

  void ReadBuffer(void* buffer, int64_t count);
  // Reads at an absolute offset; returns the bytes read (fewer only at the end). File streams do
  // it without moving their position; others seek there first.
  virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t count);
  // True when ReadAt may run on several threads at once: it reads at its offset without moving a
  // position the reads share. Streams that seek to read say false.
  virtual bool ReadsAtConcurrently() const { return false; }
  void WriteBuffer(const void* buffer, int64_t count) { Write(buffer, count); }

  // Copies count bytes from source's current position, or, given 0, the whole source from its
  // start, in blocks of at most MaxBufSize bytes. Returns the number of bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  void Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t size) override;

  void Clear() {
    FData.clear();
    FPosition = 0;
  }
  const uint8_t* Memory() const { return FData.data(); }
  uint8_t* Memory() { return FData.data(); }
  std::vector<uint8_t>& Data() { return FData; }
  const std::vector<uint8_t>& Data() const { return FData; }

 private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

}  // namespace mirvo
