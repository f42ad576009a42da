// Conversions between Qt's text and the core's byte strings; see qtstrings.h.
#include "app/gui/qtstrings.h"

#include <QTextDocument>

namespace mirvo {

namespace {

// The length of the UTF-8 sequence that a lead byte opens, or 0 for a byte that opens none.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

QString EscapedPath(const std::string& path) {
  if (IsRepresentable(path)) return FromPath(path);
  // File names travel as UTF-8: each sequence that reads back whole is shown as text, each byte
  // that does not is escaped.
  QString shown;
  for (size_t at = 0; at < path.size();) {
    const size_t length = SequenceLength(static_cast<unsigned char>(path[at]));
    const std::string sequence = length > 0 && at + length <= path.size() ? path.substr(at, length) : std::string();
    if (!sequence.empty() && IsRepresentable(sequence)) {
      shown += sequence == "\\" ? QString("\\\\") : FromPath(sequence);
      at += length;
    } else {
      shown += QString("\\x%1").arg(static_cast<unsigned char>(path[at]), 2, 16, QChar('0'));
      ++at;
    }
  }
  return shown;
}

QString PlainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return "<p style='white-space:pre-wrap'>" + text.toHtmlEscaped() + "</p>";
}

QString UnrepresentableNameMessage(const std::string& path) {
  return QString("The name %1 is not valid in the system's encoding (UTF-8)").arg(EscapedPath(path));
}

}  // namespace mirvo
