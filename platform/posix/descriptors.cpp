/*
 * Only close-on-exec needs asking for; the standard streams stay untouched.
 */
#include "platform/descriptors.h"

#include <fcntl.h>

int open_for_reading(const char* name)
{
    return open(name, O_RDONLY | O_CLOEXEC);
}

void use_binary_standard_streams()
{
    // They are.
}
