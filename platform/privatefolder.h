// A private temporary folder for an installer's temporary mode: created new (mode 0700) under the
// system's temporary folder, and removed with everything in it when its owner goes out of scope,
// unless kept.
#pragma once

#include <string>

namespace mirvo {

// Removes the folder at path and everything in it, as the one who made it would: a symbolic link
// (or Windows junction) inside is removed as a link, never followed; nothing outside the folder is
// entered or removed, also when links or folders are swapped while the removal runs; folders made
// read-only inside it are made writable first. True when the folder is gone afterwards.
bool RemoveFolderTree(const std::string& path);

class TPrivateFolder {
 public:
  // Creates "<temporary folder>/<prefix>XXXXXX". Throws Exception (kind Io) naming the folder's
  // pattern when it cannot.
  explicit TPrivateFolder(const std::string& prefix);
  // Removes the folder (RemoveFolderTree) unless Keep was called; failures are ignored here.
  ~TPrivateFolder();
  TPrivateFolder(const TPrivateFolder&) = delete;
  TPrivateFolder& operator=(const TPrivateFolder&) = delete;

  const std::string& Path() const { return FPath; }
  void Keep() { FKept = true; }
  // Removes the folder now; true when it is gone. Nothing is left to do for the destructor.
  bool Remove();

 private:
  std::string FPath;
  bool FKept = false;
  bool FRemoved = false;
};

}  // namespace mirvo
