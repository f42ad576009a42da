// The window's exception handler; see exceptionguard.h.
#include "app/gui/exceptionguard.h"

#include <exception>

#include "app/gui/dialogs.h"
#include "app/gui/qtstrings.h"
#include "platform/exception.h"

namespace mirvo {

std::string ErrorBoxText(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

void RunGuarded(QWidget* parent, const std::function<void()>& handler) noexcept {
  std::string message;
  try {
    handler();
    return;
  } catch (const Exception& e) {
    message = e.Message();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown failure";
  }
  // Showing the box can fail too (out of memory); nothing more can be done about it then.
  try {
    TDialogs::ShowMessage(parent, QMessageBox::Critical, FromPath(ErrorBoxText(std::move(message))));
  } catch (...) {
  }
}

}  // namespace mirvo
