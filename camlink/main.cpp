/*
 * Hands the process arguments to camlink_main and returns its status.
 */
#include "maintask.h"

int main(int argc, char **argv) { return camlink_main(argc, argv); }
