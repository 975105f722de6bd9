/*
 * Converts with localtime_r, which fills the caller's tm, not shared storage.
 */
#include "platform/local_time.h"

bool local_time(std::time_t moment, std::tm& local)
{
    return localtime_r(&moment, &local) != nullptr;
}
