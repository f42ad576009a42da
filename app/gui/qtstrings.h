// Conversions between Qt's text and the byte strings of the core. Paths and the messages that
// carry them travel in the local 8-bit encoding of file names, so the name the window shows is
// the name the core opens. A name whose bytes are not valid in that encoding has no faithful
// QString; the window refuses such names where they arrive (IsRepresentable) instead of letting a
// replacement character stand for them.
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

// True when path reads back byte for byte after a trip through the window's text.
inline bool IsRepresentable(const std::string& path) { return ToPath(FromPath(path)) == path; }

// path for a message: bytes that are not valid UTF-8 (the encoding of file names here) are
// written as \xNN, so the name is shown without loss.
QString EscapedPath(const std::string& path);

// A tooltip that shows text as it is: Qt takes a tooltip that looks like markup (a path such as
// ".../<b>bold</b>.txt") as rich text, so such a text is escaped and its lines and blanks kept.
QString PlainToolTip(const QString& text);

// "The name <path> is not valid in the system's encoding (UTF-8)", for a name the window refuses.
QString UnrepresentableNameMessage(const std::string& path);

}  // namespace mirvo
