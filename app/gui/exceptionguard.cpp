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

std::string FailureMessage(const Exception& failure) {
  std::string message = failure.Message();
  if (failure.OsError() == 0) return message;
  const std::string reason = SystemErrorMessage(failure.OsError());
  if (reason.empty() || message.find(reason) != std::string::npos) return message;
  return message + ": " + reason;
}

void RunGuarded(QWidget* parent, const std::function<void()>& handler) noexcept {
  std::string message;
  try {
    handler();
    return;
  } catch (const Exception& e) {
    message = FailureMessage(e);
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
