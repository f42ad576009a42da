// TFilenameEdit: a field that holds one file name, chosen through its browse button. The text
// cannot be typed; it changes only through the save dialog that the button (or Alt+Down while the
// field has the focus) opens, and through SetFileName. A name holding a blank is shown in double
// quotes and read back without them, the way a command line carries it. The save dialog is made for
// each browse and destroyed after it, so no dialog keeps watching a folder it once showed.
#pragma once

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace mirvo {

// The message of a name that SetFileName refuses.
inline constexpr const char* SInvalidFileName = "Invalid file name - %s";
// The message when the browse dialog returns a name whose folder does not exist.
inline constexpr const char* SFolderNotFound = "The folder %s does not exist";

class TFilenameEdit : public QWidget {
  Q_OBJECT

 public:
  explicit TFilenameEdit(QWidget* parent = nullptr);

  // The name last chosen or set, without the quotes the field shows around a name with blanks.
  QString FileName() const;
  // Shows name (in double quotes when it holds a blank and does not begin with one); an empty name
  // clears the field. Throws Exception "Invalid file name - %s" and keeps the old name when name
  // is refused (see IsValidFileName).
  void SetFileName(const QString& name);

  // The kind of file the field names: the save dialog's filters and default suffix (without its
  // dot), and whether Windows' rules for names apply to it (IsValidFileName). By default a Windows
  // program: "Application Files (*.exe)", "exe", Windows' rules.
  void SetFileKind(const QStringList& nameFilters, const QString& defaultSuffix, bool windowsNames);
  bool WindowsNames() const { return FWindowsNames; }

  // Under Windows' rules, a name is refused when it contains <, >, [, ], | or a double quote: the
  // whole name when a file of exactly that name exists, otherwise its first word (split at blanks
  // as on a command line, double quotes removed). Any other name is valid.
  static bool IsValidFileName(const QString& name, bool windowsNames = true);

  // Opens the save dialog, starting in the current name's folder when that name is valid and the
  // folder exists. A confirmed name becomes the field's name; cancelling keeps it.
  void Browse();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLineEdit* FEdit;
  QPushButton* FButton;
  QStringList FNameFilters = {"Application Files (*.exe)"};
  QString FDefaultSuffix = "exe";
  bool FWindowsNames = true;
};

}  // namespace mirvo
