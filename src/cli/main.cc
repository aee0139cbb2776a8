// Process entry of the quor tool.
#include "cli/entry.h"

int main(int argc, char **argv) { return quorMain(argc, argv); }
