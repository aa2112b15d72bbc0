// How long the window tests wait for what the window does on its threads or on the event loop.
#pragma once

namespace latentra::test {

// Qt Test's own 5 s is too short for a preview or an export under the sanitizers on a loaded
// machine; a wait that succeeds returns as soon as it does, so only a failure waits this long.
inline constexpr int kWindowWait = 60000;

}  // namespace latentra::test
