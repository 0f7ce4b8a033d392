#include "driver.h"

int main(int argc, char** argv) { return tavrelon::RunTavrelon(argc, argv); }
