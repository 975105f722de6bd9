// morvalen-set: one palette TIFF map to a set of BSB/KAP charts.
#include "platform/descriptors.h"
#include "set/set_command_line.h"
#include "set/set_run.h"

int main(int argc, char** argv)
{
    use_binary_standard_streams();
    const SetCommandLine line = read_set_command_line(argc, argv);
    make_set(line);
    return 0;
}
