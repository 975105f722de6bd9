/*
 * Converts a moment to local calendar time, reporting failure as false.
 */
#include "platform/local_time.h"

bool local_time(std::time_t moment, std::tm& local)
{
    return localtime_s(&local, &moment) == 0;
}
