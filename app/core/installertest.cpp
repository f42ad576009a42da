// The test of a written installer; see installertest.h.
#include "app/core/installertest.h"

#include <optional>

#include "archive/installersettings.h"
#include "archive/treeinfo.h"
#include "extract/extractionplan.h"
#include "extract/filetester.h"
#include "platform/exception.h"
#include "platform/paths.h"

namespace mirvo {

TInstallerTestResult TestInstaller(TArchiveReader& reader, const TInstallerTestProgress& progress,
                                   const std::function<void(const std::string& message)>& onFailure) {
  ReadInstallerSettings(reader);  // settings an installer would refuse fail the test
  const std::optional<TTreeInfo> tree = ReadTreeInfo(reader);  // and so does a tree it would refuse
  const TTreeInfo* info = tree ? &*tree : nullptr;
  const TPathStyle rules = reader.IsWindowsInstaller() ? TPathStyle::Windows : HostPathStyle;
  // The settings and the tree are checked too, but counted as none of the user's files; so are
  // the later parts of a file stored in parts, which count as that file.
  TInstallerTestResult result;
  TFileTester tester(reader, info);
  const auto& entries = reader.Entries();
  for (size_t i = 0; i < entries.size(); ++i) result.Files += IsMetadataEntry(entries[i]) || IsLaterPart(info, i) ? 0 : 1;
  int index = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TArchiveEntry entry = entries[i];
    const bool ownEntry = IsMetadataEntry(entry);
    const bool laterPart = IsLaterPart(info, i);
    if (!ownEntry && !laterPart) ++index;
    try {
      if (!laterPart) PlanExtraction(entry, rules);
      tester.Test(i, [&](int64_t done, int64_t total) {
        if (!ownEntry && progress) progress(index, result.Files, EntryDisplayName(entry), done, total);
      });
    } catch (const Exception& error) {
      if (error.Kind() != TErrorKind::Corrupt) throw;
      if (onFailure) onFailure(error.Message());
      ++result.Failed;
    }
  }
  return result;
}

}  // namespace mirvo
