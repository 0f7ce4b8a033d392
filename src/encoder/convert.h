// Encoding directories converted between the text and the binary form, and
// the checks of what a run wrote.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tavrelon/tavrelon.h"

namespace tavrelon {

// The bytes of an encoding's three files.
struct FileSizes {
  uint64_t Clers = 0;
  uint64_t Handles = 0;
  uint64_t Vertices = 0;
  uint64_t Total() const { return Clers + Handles + Vertices; }
};

// What WriteEncodedMesh would write for `mesh`, counted without writing.
FileSizes TextFormSizes(const EncodedMesh& mesh);

// The sizes of the files in `dir`, as they are on disk.
FileSizes SizesOnDisk(const std::string& dir);

// Reads an encoding directory in either form: binary when its clers.txt says
// so, otherwise the text form read strictly (strict_text.h). Throws the
// library's Failure naming the file (relative to `dir`) and where in it.
EncodedMesh ReadEncodingDirectory(const std::string& dir, bool& binary);

// Reads back the binary files written into `dir` and checks them against
// `meant`: symbols, handles and fan size equal, positions bit for bit, or
// within `maxError` when quantized (non-finite values bit for bit); then that
// decoding the files straight gives the table Decode gives for what they
// hold, which lands in `table`, what they hold in `back`. DecodedDiffers
// with what differs unless all agree.
Status CheckBinaryWritten(const std::string& dir, const EncodedMesh& meant, bool quantized, double maxError,
                          CornerTable& table, EncodedMesh& back);

// The same for the bytes of a .tvr file.
Status CheckBinaryWritten(std::span<const uint8_t> tvr, const EncodedMesh& meant, bool quantized, double maxError,
                          CornerTable& table, EncodedMesh& back);

// Reads back the text files written into `dir` with the decoder's readers,
// checks they hold `meant` bit for bit and decodes them into `table`.
Status CheckTextWritten(const std::string& dir, const EncodedMesh& meant, CornerTable& table);

// The genus of a decoded closed surface from its Euler characteristic, or -1
// when the table is not one (borders left, or counts that do not fit).
int64_t GenusOf(const CornerTable& table);

// "clers.txt 120 B (1.60 bits/triangle), handles.txt ..., vertices.txt ...
// (40.00 bits/vertex), 1600 B in all": the summary's figures of one form.
std::string FileFigures(const FileSizes& sizes, int64_t triangles, int64_t vertices);

// The summary's figures of the files written: FileFigures of the form
// written, then for the binary form its share of the text form's size
// `text`, and for positions on a grid of `quantizeBits` bits (0: exact) the
// largest error.
std::string SummaryFigures(const FileSizes& written, bool binary, const FileSizes& text, int quantizeBits,
                           double maxError, int64_t triangles, int64_t vertices);

// ", positions on a grid of BITS bits per axis, largest error E".
std::string GridFigures(int bits, double maxError);

}  // namespace tavrelon
