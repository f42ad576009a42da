// The main window's file list and the files dropped on it; see frmmain.h.
#include "app/gui/frmmain.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "app/core/project.h"
#include "app/gui/dialogs.h"
#include "app/gui/exceptionguard.h"
#include "app/gui/qtstrings.h"

namespace mirvo {

namespace {

// The local files of a drop, in the drop's order: those the window can hold as text, and the
// bytes of those it cannot (a name that is not valid UTF-8 arrives percent-encoded in its URL).
struct TDroppedFiles {
  QStringList Names;
  std::vector<std::string> Refused;
  bool Empty() const { return Names.isEmpty() && Refused.empty(); }
};

TDroppedFiles DroppedFiles(const QMimeData* data) {
  TDroppedFiles dropped;
  if (!data || !data->hasUrls()) return dropped;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString name = url.toLocalFile();
    if (url.host().isEmpty()) {
      const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
      const std::string path(bytes.constData(), static_cast<size_t>(bytes.size()));
      if (ToPath(name) != path) {
        dropped.Refused.push_back(path);
        continue;
      }
    }
    dropped.Names.append(name);
  }
  return dropped;
}

// A name the window was handed as text that stands for no file name the system could give it:
// a replacement character that is not in the name on disk.
bool LostInDecoding(const QString& name) {
  return name.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(name);
}

}  // namespace

TStringList TfrmMain::Files() const {
  TStringList files;
  for (int i = 0; i < ListBox1->count(); ++i) files.Add(ToPath(ListBox1->item(i)->text()));
  return files;
}

QStringList TfrmMain::AcceptedNames(const QStringList& names, const std::vector<std::string>& refused) {
  QStringList accepted;
  QStringList reasons;
  for (const std::string& name : refused) reasons.append(UnrepresentableNameMessage(name));
  for (const QString& name : names) {
    // A name longer than its line of the project holds would be accepted now and block every
    // compilation later, when the project is saved.
    const size_t length = ToPath(name).size();
    const size_t room = MaxEntryLength(ListBox1->count() + static_cast<int>(accepted.size()) + 1);
    if (LostInDecoding(name))
      reasons.append(QString("The name %1 is not valid in the system's encoding (UTF-8)").arg(name));
    else if (length > room)
      reasons.append(QString("%1 is %2 characters long; a project can keep names of at most %3.").arg(name).arg(length).arg(room));
    else
      accepted.append(name);
  }
  if (!reasons.isEmpty())
    TDialogs::ShowMessage(this, QMessageBox::Warning,
                          "These files were not added, since their names would not be kept as they are:\n" +
                              reasons.join('\n'));
  return accepted;
}

void TfrmMain::AppendNames(const QStringList& names, const std::vector<std::string>& refused) {
  ListBox1->addItems(AcceptedNames(names, refused));
}

void TfrmMain::FormDrop(const QStringList& names, const std::vector<std::string>& refused) { AppendNames(names, refused); }

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
  // Decided once per drag: reading the names of a large drop takes long, and moves come often.
  FDragHasFiles = !DroppedFiles(event->mimeData()).Empty();
  if (!Busy() && FDragHasFiles) event->acceptProposedAction();
}

void TfrmMain::dragMoveEvent(QDragMoveEvent* event) {
  if (!Busy() && FDragHasFiles) event->acceptProposedAction();
  else event->ignore();
}

void TfrmMain::dragLeaveEvent(QDragLeaveEvent* event) {
  FDragHasFiles = false;
  QWidget::dragLeaveEvent(event);
}

void TfrmMain::dropEvent(QDropEvent* event) {
  FDragHasFiles = false;
  const TDroppedFiles dropped = DroppedFiles(event->mimeData());
  if (Busy() || dropped.Empty()) return;
  event->acceptProposedAction();
  RunGuarded(this, [this, &dropped] { FormDrop(dropped.Names, dropped.Refused); });
}

}  // namespace mirvo
