// The Windows installer started without options: its window instead of the console. The files
// kept or refused are the console's (the same extraction, existing files kept); errors go to
// message boxes.
#pragma once

#include <optional>
#include <string>

namespace mirvo {

// Runs the installer in its window and returns the exit status: once every file is extracted and
// the closing message confirmed, 0, or the setup command's status when the installer has one (it
// runs after OK, in the folder extracted to; 127 when it cannot be started); otherwise the
// console's statuses (1 for files kept or not written, and for Cancel or a declined license; 3
// for a damaged archive or refused names). In temporary mode the folder is a private temporary
// one, removed afterwards. Nothing when no window can be shown here (no desktop): the caller goes
// on as a console program. program names the installer in titles when it has no label.
std::optional<int> InstallInWindow(const std::string& program);

}  // namespace mirvo
