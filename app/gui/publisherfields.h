// TPublisherFields: the "Windows installer" group of the installer settings dialog, which edits
// what a Windows installer says of its publisher (TPublisherSettings): its icon (an .ico file
// chosen with a browse button, shown beside its name), the product's name and version, the
// company, the description, the copyright, and whether it installs for every user with
// administrator rights. Empty texts stand for the defaults, which the fields show as placeholders.
#pragma once

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/core/buildsettings.h"

namespace mirvo {

class TPublisherFields : public QGroupBox {
  Q_OBJECT

 public:
  TPublisherFields(const TPublisherSettings& settings, QWidget* parent);

  TPublisherSettings Settings() const;
  // The chosen icon as Qt reads it; a null icon when none is chosen or it cannot be read.
  QIcon Icon() const { return FIcon; }

 signals:
  // The icon was chosen or taken away.
  void IconChanged(const QIcon& icon);

 private:
  void BrowseIcon();
  void ShowIcon(const QString& path);

  QLineEdit* edIcon;
  QLabel* lblIconImage;
  QPushButton* btnIcon;
  QPushButton* btnNoIcon;
  QLineEdit* edProductName;
  QLineEdit* edProductVersion;
  QLineEdit* edCompany;
  QLineEdit* edDescription;
  QLineEdit* edCopyright;
  QCheckBox* cbPerMachine;
  QFileDialog* dlgIcon;
  QIcon FIcon;
};

}  // namespace mirvo
