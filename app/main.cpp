// app/main.cpp: the program's entry point; all of start-up is in startup.cpp.
#include "app/startup.h"

int main(int argc, char** argv) { return app::RunTabulon(argc, argv); }
