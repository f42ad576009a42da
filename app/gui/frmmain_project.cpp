// The main window's project: loading one into the window (the compilation saves it); see
// frmmain.h.
#include "app/gui/frmmain.h"

#include <string>

#include "app/core/project.h"
#include "app/gui/qtstrings.h"
#include "platform/exception.h"

namespace mirvo {

void TfrmMain::FormCreate(const QStringList& arguments) {
  if (!arguments.isEmpty()) LoadProject(arguments.first());
}

void TfrmMain::LoadProject(const QString& path) {
  // Relative names lead from the project file's own folder.
  const TProject project = mirvo::LoadProjectForBuild(ToPath(path));
  // A file that holds no project would otherwise open as an empty one, as if it had been cleared.
  if (const std::string reason = NoProjectReason(ToPath(path), project); !reason.empty())
    throw Exception("Cannot open the project " + ToPath(path) + ": " + reason, TErrorKind::Usage);
  // A name the window cannot show would be saved back altered: the project is refused whole.
  for (const std::string* name : {&project.Output}) {
    if (!IsRepresentable(*name))
      throw Exception("Cannot open the project " + ToPath(path) + ": " + ToPath(UnrepresentableNameMessage(*name)),
                      TErrorKind::Usage);
  }
  QStringList items;
  items.reserve(project.Files.Count());
  for (const std::string& entry : project.Files) {
    QString item = FromPath(entry);
    if (ToPath(item) != entry)
      throw Exception("Cannot open the project " + ToPath(path) + ": " + ToPath(UnrepresentableNameMessage(entry)),
                      TErrorKind::Usage);
    items.append(std::move(item));
  }
  // The output name is checked under the rules of the project's kind of installer before anything
  // changes, so a refused name leaves the window as it was.
  const QString output = FromPath(project.Output);
  if (!output.isEmpty() && !TFilenameEdit::IsValidFileName(output, project.Settings.Stub == TStubKind::Windows))
    throw Exception(FormatMessage(SInvalidFileName, project.Output), TErrorKind::Usage);
  SetSettings(project.Settings);
  feOutput->SetFileName(output);
  // One batch: the list lays itself out once, however long the project.
  ListBox1->clear();
  ListBox1->addItems(items);
}

void TfrmMain::SetSettings(const TBuildSettings& settings) {
  FSettings = settings;
  WindowsInstaller1->setChecked(settings.Stub == TStubKind::Windows);
  ApplyStubKind();
}

}  // namespace mirvo
