#include "cli/app.h"

int main(int argc, char** argv) { return kestrel::cli::RealMain(argc, argv); }
