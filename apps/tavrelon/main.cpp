/*
 * Calls OneArenaUnderAddressLimit first, then returns RunTavrelon's result as exit status.
 */
#include "driver.h"
#include "memory_limit.h"

int main(int argc, char** argv) {
  tavrelon::OneArenaUnderAddressLimit();
  return tavrelon::RunTavrelon(argc, argv);
}
