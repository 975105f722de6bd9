/*
 * O_TMPFILE takes the folder as its path and makes a nameless file there.
 */
#include "platform/unnamed_temporary.h"

#include <fcntl.h>

int open_unnamed_temporary(const std::string& folder)
{
#ifdef O_TMPFILE
    return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    (void)folder;
    return -1;
#endif
}
