// The run sequence and every way the process ends.
#pragma once

#include "decoder.h"

namespace tavrelon {

// Takes the three arguments and announces the file format. Returns false,
// having printed the usage text, when the argument count is wrong; throws
// "Not supported file format" for a format word other than BINARY or ASKII.
bool ParseArguments(DecoderState& state, int argc, const char* const* argv);

// Reads the three files, decodes the connectivity and places the vertices.
void DecodeMesh(DecoderState& state);

// Closes the input streams and frees the tables that exist.
void ReleaseResources(DecoderState& state);

// Prints the message on standard output, releases everything and ends the
// process with status 1.
[[noreturn]] void FailAndExit(DecoderState& state, const char* message);

// The whole program; returns the exit status of a run that did not fail.
int RunTavrelon(int argc, const char* const* argv);

}  // namespace tavrelon
