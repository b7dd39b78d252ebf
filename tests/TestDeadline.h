#pragma once
// How long a test waits for an event: generous, and longer still under the sanitizers.
#include <chrono>

// Every deadline a test gives an event is stretched under the sanitizers, which make each step
// several times slower; on a machine busy with other work they are slower still.
#if defined(VELMAR_TEST_SANITIZED)
inline constexpr int kWaitScale = 4;
#else
inline constexpr int kWaitScale = 1;
#endif

// The deadline for an event a test waits for: generous, since a condition that holds ends the
// wait at once and only a failing test waits it out.
inline constexpr int kDefaultWaitMs = 30000;

constexpr int TestDeadline(int milliseconds) { return milliseconds * kWaitScale; }
constexpr std::chrono::milliseconds TestDeadline(std::chrono::milliseconds limit) { return limit * kWaitScale; }
