// TfrmMain: the program's one window, a small fixed-size tool window that stays above the others.
// The project being edited lives in two of its controls and nowhere else: the file list ListBox1
// and the output name feOutput. Files join the list through the "Add Files" dialog or by being
// dropped anywhere on the window; the list's popup menu clears the project, opens a saved one,
// removes the selected entry and adds files; "&Compile" turns the list into an installer with the
// window's archive component cab.
//
// Every handler runs inside the window's exception guard (exceptionguard.h), so a failure is shown
// in an error box and the window stays as the failing step left it.
#pragma once

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <string>

#include "app/gui/filenameedit.h"
#include "archive/zlbarchive.h"
#include "platform/stringlist.h"

namespace mirvo {

class TfrmMain : public QWidget {
  Q_OBJECT

 public:
  // How long a compilation runs before its progress dialog appears.
  static constexpr int DefaultProgressDelayMilliseconds = 500;

  // Builds the window; arguments are the command line's arguments after the program's name, and
  // the first of them, when there is one, names a project to load (FormCreate).
  explicit TfrmMain(const QStringList& arguments = {}, QWidget* parent = nullptr);

  // Replaces the output name and the file list with those of the project file at path. A path that
  // names no file gives an empty project. When the stored output name is refused, or the file
  // cannot be read, this throws and the window keeps what it held.
  void LoadProject(const QString& path);

  // The file list as the compilation takes it, top first.
  TStringList Files() const;

  // The installer stub that compilations copy; empty means stub.exe beside the program.
  void SetStubPath(const std::string& path) { FStubPath = path; }
  void SetProgressDelay(int milliseconds) { FProgressDelay = milliseconds; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormCreate(const QStringList& arguments);
  void Button1Click();
  void Button2Click();
  void Add1Click();
  void FormDrop(const QStringList& names);
  void ClearProject1Click();
  void OpenProject1Click();
  void DeleteSelected1Click();
  void UpdateDeleteSelected();
  void ArrangeControls();
  double LayoutScale() const;

  // Connects a control's signal to a handler that runs inside the exception guard.
  template <class Sender, class Signal>
  void Handle(Sender* sender, Signal signal, void (TfrmMain::*handler)());

  // Components, in the order the window declares them.
  QListWidget* ListBox1;
  QPushButton* Button1;
  QPushButton* Button2;
  TZLBArchive cab;
  TFilenameEdit* feOutput;
  QLabel* lblOut;
  QMenu* PopupMenu1;
  QAction* ClearProject1;
  QAction* OpenProject1;
  QFileDialog* dlgOpen;
  QFileDialog* dlgAdd;
  QAction* N1;
  QAction* DeleteSelected1;
  QAction* Add1;

  std::string FStubPath;
  int FProgressDelay = DefaultProgressDelayMilliseconds;
};

}  // namespace mirvo
