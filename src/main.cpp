/*
 * Hands the command line to vh::app_main and returns its result.
 */
#include "app/app_main.hpp"

int main(int argc, char** argv) { return vh::app_main(argc, argv); }
