// Descriptors as the programs open them: binary (no line-end translation,
// no end at ^Z) and not handed down to programs run from this one.
#pragma once

// Opens `name` for reading; -1 with errno set on failure.
int open_for_reading(const char* name);

// Standard input, output and error as bytes: a message ends in "\n", not
// "\r\n", and a chart written to standard output is the chart's bytes.
// Called first thing by each program.
void use_binary_standard_streams();
