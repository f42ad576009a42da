// Removing a folder tree on Windows; see privatefolder.h. RemoveTree never enters a symbolic link
// or junction (it removes the link itself) and clears the read-only attribute before removing.
#include "platform/files.h"
#include "platform/privatefolder.h"

namespace mirvo {

bool RemoveFolderTree(const std::string& path) {
  RemoveTree(path);
  return !PathExists(path);
}

// Here the hold is the folder's identity (volume serial number and file ID), noted when it is
// made: the name is removed only while it still leads to that folder.
struct TFolderHold::TState {
  bool Known = false;
  TFileStamp Stamp;
};

TFolderHold::TFolderHold() = default;
TFolderHold::~TFolderHold() { Remove(); }
TFolderHold::TFolderHold(TFolderHold&&) noexcept = default;
TFolderHold& TFolderHold::operator=(TFolderHold&& other) noexcept {
  if (this != &other) {
    Remove();
    FPath = std::move(other.FPath);
    FState = std::move(other.FState);
  }
  return *this;
}

TFolderHold TFolderHold::Make(const std::string& path) {
  if (PathExists(path) || !CreateDirectory(path)) return TFolderHold();
  return Adopt(path);
}

TFolderHold TFolderHold::Adopt(const std::string& path) {
  TFolderHold hold;
  hold.FPath = path;
  hold.FState = std::make_unique<TState>();
  hold.FState->Known = GetLinkStamp(path, hold.FState->Stamp);
  return hold;
}

bool TFolderHold::Held() const { return FState != nullptr; }

void TFolderHold::Release() { FState.reset(); }

bool TFolderHold::Remove() {
  if (!FState) return false;
  const std::unique_ptr<TState> state = std::move(FState);
  // Only the folder this run made: a folder put in its place meanwhile is somebody else's.
  TFileStamp now;
  if (!state->Known || !GetLinkStamp(FPath, now) || now.Device != state->Stamp.Device || now.Inode != state->Stamp.Inode)
    return false;
  return RemoveFolderTree(FPath);
}

}  // namespace mirvo
