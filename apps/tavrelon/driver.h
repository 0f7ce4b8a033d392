// The tavrelon program: arguments, the run's order, messages, exit status.
#pragma once

namespace tavrelon {

// The whole program; returns its exit status.
int RunTavrelon(int argc, const char* const* argv);

}  // namespace tavrelon
