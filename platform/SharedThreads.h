#pragma once
// Qt's shared threads (its global thread pool), on which it converts and scales large pictures.
#include <chrono>

// Makes every shared thread now and keeps them for the life of the program. Qt waits for each
// part of a picture it hands to those threads; a thread it cannot make once memory runs short
// (no room for its stack) never runs its part, and the painting that waits for it waits for ever.
// Made while there is room, they are there when the memory is not. Returns at once: the threads
// meet on their own, each waiting at most `meet` for the others.
void StartSharedThreads(std::chrono::milliseconds meet = std::chrono::milliseconds(2000));
