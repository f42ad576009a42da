// The notices of the software inside the installer's program, which --licenses prints: an
// installer built here carries them, so it can be passed on as it is.
#pragma once

namespace mirvo {

// The text --licenses prints: what the program contains and each part's copyright and license.
const char* StubNotices();

}  // namespace mirvo
