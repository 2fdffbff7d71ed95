// The TOML library's compiled part, built into the executable, so that the executable
// loads no shared library for it.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
