/*
 * Hands the command line to morvelin_main and returns its exit code.
 */
#include "console/app_main.h"

int main(int argc, char** argv) { return morvelin::morvelin_main(argc, argv); }
