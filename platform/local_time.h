// The local time of a moment.
#pragma once

#include <ctime>

// `moment` in the local time zone into `local`; false when it cannot be
// worked out.
bool local_time(std::time_t moment, std::tm& local);
