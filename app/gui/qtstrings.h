// Conversions between Qt's text and the byte strings of the core. Paths and the messages that
// carry them travel in the local 8-bit encoding of file names, so the name the window shows is
// the name the core opens.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <string>

namespace mirvo {

inline std::string ToPath(const QString& text) {
  const QByteArray bytes = QFile::encodeName(text);
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

inline QString FromPath(const std::string& path) {
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

}  // namespace mirvo
