// Names split as Windows splits them: either separator, drives, shares and
// the system's own namespaces.
#include <gtest/gtest.h>

#include "platform/paths.h"

TEST(WindowsPaths, FolderAndLastComponent)
{
    const struct {
        const char* name;
        const char* folder;
        const char* last; // the last component
    } cases[] = {
        {"bay.kap", ".", "bay.kap"},
        {"out\\bay.kap", "out", "bay.kap"},
        {"out/bay.kap", "out", "bay.kap"},
        {"maps.v2\\sub/bay", "maps.v2\\sub", "bay"},
        {"\\bay.kap", "\\", "bay.kap"},
        {"C:\\bay.kap", "C:\\", "bay.kap"},
        {"C:/charts\\bay.kap", "C:/charts", "bay.kap"},
        // The drive's own current folder.
        {"C:bay.kap", "C:", "bay.kap"},
        {"\\\\server\\share\\bay.kap", "\\\\server\\share\\", "bay.kap"},
        {"\\\\server\\share\\charts\\bay.kap", "\\\\server\\share\\charts", "bay.kap"},
        {"\\\\?\\C:\\charts\\bay.kap", "\\\\?\\C:\\charts", "bay.kap"},
        {"\\\\?\\UNC\\server\\share\\bay.kap", "\\\\?\\UNC\\server\\share\\", "bay.kap"},
        {"\\\\.\\NUL", "\\\\.\\", "NUL"},
        // A name that ends in a folder has no last component.
        {"out\\", "out", ""},
    };
    for (const auto& c : cases) {
        const std::string name = c.name;
        EXPECT_EQ(folder_of(name), c.folder) << name;
        EXPECT_EQ(name.substr(last_component(name)), c.last) << name;
    }
}
