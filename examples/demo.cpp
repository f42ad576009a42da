// Packs the files of a folder into a new archive, opens it again and prints its entries.
#include <cstdio>

#include "archive/zlbarchive.h"
#include "platform/exception.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  using namespace mirvo;
  if (argc != 2) {
    std::fprintf(stderr, "usage: mirvo-demo FOLDER\n");
    // Exit status 2 marks a usage error, 1 a caught Exception, 0 success.
    return 2;
  }
  try {
    TTempDirectoryGuard work(CreatePrivateDirectory(GetTempDirectory(), "mirvo-demo-"));
    std::string path = work.Path() + "/demo.zlb";
    TZLBArchive archive;
    archive.SetCompressionLevel(fcMaximum);
    archive.SetRecursePaths(true);
    archive.OnErrorLogged = [](TZLBArchive&, const std::string& msg) { std::fprintf(stderr, "%s\n", msg.c_str()); };
    archive.CreateArchive(path);
    // The folder from the command line is the list's only item; recursing into paths was switched
    // on above.
    TStringList list{argv[1]};
    archive.AddFiles(list);
    archive.CloseArchive();
    // The listing comes from reopening the file at path after closing it, not from the object
    // still writing.
    archive.OpenArchive(path);
    std::printf("%s: %d entries, %lld bytes\n", path.c_str(), archive.EntryCount(),
                static_cast<long long>(GetFileSize(path)));
    for (int32_t i = 0; i < archive.EntryCount(); ++i) {
      TArchiveEntry e = archive.GetEntry(i);
      // StoredRaw picks the method label; the CRC prints as eight zero-padded hex digits.
      std::printf("%10d %10d %-7s %08x %s\n", e.UncompressedSize, e.StoredSize, e.StoredRaw ? "stored" : "deflate",
                  e.FileCRC, e.FileName.c_str());
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "mirvo-demo: %s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
