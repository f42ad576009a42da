// Folders a run makes and removes again: a private temporary folder for an installer's temporary
// mode, created new (mode 0700) under the system's temporary folder and removed with everything
// in it when its owner goes out of scope, unless kept; and the hold on a folder that a run made,
// which lets the run remove that folder and nothing that has taken its name since.
#pragma once

#include <memory>
#include <string>

namespace mirvo {

// Removes the folder at path and everything in it, as the one who made it would: a symbolic link
// (or Windows junction) inside is removed as a link, never followed; nothing outside the folder is
// entered or removed, also when links or folders are swapped while the removal runs; folders made
// read-only inside it are made writable first. True when the folder is gone afterwards.
bool RemoveFolderTree(const std::string& path);

// A folder that this run made, held open from the moment it was made. In a parent folder that
// others may write in, another user can rename the folder away and put a folder of their own under
// its name while the run goes on; removing by the name would then empty theirs. Remove empties the
// held folder itself and removes the name only while it still leads to the held folder (POSIX: the
// same device and inode; elsewhere, by the name). Removed so when the hold goes out of scope
// (a failure, a signal), unless released first.
class TFolderHold {
 public:
  TFolderHold();
  // Makes the folder at path (mode 0777 less the umask; its parent must exist) and holds it.
  // Holds nothing (Held() false) when it cannot be made, an existing one included: a folder this
  // run did not make is never removed.
  static TFolderHold Make(const std::string& path);
  // Holds the folder at path, which the caller made a moment ago.
  static TFolderHold Adopt(const std::string& path);
  // Remove(), unless released; failures are ignored here.
  ~TFolderHold();
  TFolderHold(TFolderHold&&) noexcept;
  TFolderHold& operator=(TFolderHold&&) noexcept;

  bool Held() const;
  const std::string& Path() const { return FPath; }
  // Empties the held folder (as RemoveFolderTree does) and removes its name when the name still
  // leads to it; lets go of it either way. True when the folder is gone from its name; false when
  // nothing is held, and when the name now leads elsewhere (that folder is left untouched).
  bool Remove();
  // Lets go of the folder, leaving it as it is.
  void Release();

 private:
  struct TState;
  std::string FPath;
  std::unique_ptr<TState> FState;
};

// Where a target folder lies: the nearest folder of its path that exists (the target itself when
// it does), and the first folder below that a run makes (empty when the target exists).
struct TTargetPlace {
  std::string Existing;
  std::string FirstCreated;
};
TTargetPlace FindTargetPlace(const std::string& target);

class TPrivateFolder {
 public:
  // Creates "<temporary folder>/<prefix>XXXXXX". Throws Exception (kind Io) naming the folder's
  // pattern when it cannot.
  explicit TPrivateFolder(const std::string& prefix);
  // Removes the folder (TFolderHold::Remove) unless Keep was called; failures are ignored here.
  ~TPrivateFolder() = default;
  TPrivateFolder(const TPrivateFolder&) = delete;
  TPrivateFolder& operator=(const TPrivateFolder&) = delete;

  const std::string& Path() const { return FPath; }
  void Keep() { FHold.Release(); }
  // Removes the folder now; true when it is gone. Nothing is left to do for the destructor.
  bool Remove();

 private:
  std::string FPath;
  TFolderHold FHold;
};

}  // namespace mirvo
