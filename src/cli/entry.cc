// The tool's entry.
#include "cli/entry.h"

#include <cstdio>

int quorMain(int, char **) {
    printf("6.2.0\n");
    return 0;
}
