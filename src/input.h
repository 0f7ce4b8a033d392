// The three input files of an encoded mesh and their readers.
#pragma once

#include "decoder.h"

namespace tavrelon {

// Opens clers.txt, vertices.txt and handles.txt in InputFileDir, in that
// order; throws the message of the first that cannot be opened.
void OpenInputFiles(DecoderState& state);

// Each reader acts only under ASKII and stops silently at the end of its file
// or at text that does not fit.
void ReadVertices(DecoderState& state);
void ReadHandles(DecoderState& state);
void ReadMeshType(DecoderState& state);
void ReadFanSize(DecoderState& state);
void ReadClers(DecoderState& state);

}  // namespace tavrelon
