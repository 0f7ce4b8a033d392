#include "driver.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "binary/binary.h"
#include "io/files.h"
#include "mesh_file/mesh_file.h"
#include "tavrelon/tavrelon.h"
#include "text/text_form.h"

namespace tavrelon {

namespace {

// FileFormat values.
constexpr int32_t BINARY = 0;
constexpr int32_t ASKII = 1;

constexpr const char* kUsage = "Wrong number of agruments.\n\nTavrelon InputFileDir OutFileName FileFormat\n\n";

// Standard output keeps its fixed usage lines; people get the three programs
// on standard error.
constexpr const char* kUsageDetail =
    "tavrelon: usage:\n"
    "  tavrelon InputFileDir OutFileName ASKII|BINARY    decode clers.txt, vertices.txt, handles.txt into a mesh file\n"
    "  tavrelon-encode [--binary] MESH OUTDIR           encode an OBJ, OFF, PLY or STL mesh (--help lists the "
    "options)\n"
    "  tavrelon-export INPUT OUTPUT                     write a decoded mesh or an encoding as .obj, .ply, .off, "
    ".stl,\n"
    "                                                   .glb or a .png picture (--help lists the options)\n";

struct Arguments {
  std::string InputFileDir;
  std::string OutFileName;
  int32_t FileFormat = ASKII;
};

// Which of the three inputs a status names, by the program's word for it.
const char* InputWord(const Status& status) {
  const std::string_view name = FileNameOf(status);
  return name == "vertices.txt" ? "vertices" : name == "handles.txt" ? "handles" : "clers";
}

// The one line a failure prints on standard output.
std::string MessageOf(const Status& status) {
  switch (status.Code) {
    case ErrorCode::CannotOpenInput: return std::string("Can not open ") + InputWord(status) + " file\n";
    case ErrorCode::CannotOpenOutput: return "Can not open output file\n";
    case ErrorCode::WriteFailed: return "Error writing to the file\n";
    case ErrorCode::UnsupportedMeshType: return "Not supported mesh type\n";
    case ErrorCode::NotEnoughVertices: return "Not enough vertices\n";
    case ErrorCode::NotEnoughClers: return "Not enough clers symbols\n";
    case ErrorCode::TooManyTriangles: return "Too many triangles\n";
    case ErrorCode::InvalidHandleCorner: return "Invalid handle corner\n";
    case ErrorCode::InvalidConnectivity: return "Invalid mesh connectivity\n";
    case ErrorCode::InvalidFile: return std::string("Invalid ") + InputWord(status) + " file\n";
    case ErrorCode::DifferentEncodings: return "Files of different encodings\n";
    // Failures of the encoder and of mesh files, which a decode never returns.
    case ErrorCode::NotEnoughMemory:
    case ErrorCode::InvalidMeshFile:
    case ErrorCode::UnsupportedMesh:
    case ErrorCode::InvalidArgument:
    case ErrorCode::DecodedDiffers:
    case ErrorCode::InvalidText:
    case ErrorCode::None: break;
  }
  return "Not enough memory\n";
}

// Prints the failure's line, and for people the detail behind it on
// standard error; the run then ends with status 1.
int FailAndExit(const Status& status) {
  std::fputs(MessageOf(status).c_str(), stdout);
  switch (status.Code) {
    case ErrorCode::CannotOpenInput:
    case ErrorCode::CannotOpenOutput:
      std::fprintf(stderr, "tavrelon: %s: %s\n", status.Path.c_str(), status.Reason.c_str());
      break;
    case ErrorCode::WriteFailed:
      std::fprintf(stderr, "tavrelon: %s: %s\n", status.Path.c_str(), status.Reason.c_str());
      break;
    case ErrorCode::NotEnoughVertices:
      std::fprintf(stderr, "tavrelon: vertices.txt holds %lld points; %lld are needed\n",
                   static_cast<long long>(status.Present), static_cast<long long>(status.Needed));
      break;
    case ErrorCode::InvalidFile:
    case ErrorCode::UnsupportedMeshType:
    case ErrorCode::DifferentEncodings:
      // The binary form says where and why; the text form has nothing to add.
      if (status.Offset >= 0) {
        std::fprintf(stderr, "tavrelon: %s: byte %lld: %s\n", status.Path.c_str(),
                     static_cast<long long>(status.Offset), status.Reason.c_str());
      } else if (!status.Reason.empty()) {
        std::fprintf(stderr, "tavrelon: %s\n", status.Reason.c_str());
      }
      break;
    default: break;
  }
  return 1;
}

// The format words are exact and spelled the program's way; a word that is
// one of them in another case or spelling is named on standard error.
void ExplainFileFormat(const std::string& word) {
  std::string key;
  for (const char ch : word) {
    if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n')
      key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  }
  const char* meant = nullptr;
  if (key == "ascii" || key == "askii" || key == "asci" || key == "text") meant = "ASKII";
  if (key == "binary" || key == "bin") meant = "BINARY";
  if (meant != nullptr) {
    std::fprintf(stderr, "tavrelon: FileFormat '%s': the word is %s, exactly so (capitals, no blanks)\n", word.c_str(),
                 meant);
  } else {
    std::fprintf(stderr, "tavrelon: FileFormat '%s': expected ASKII (the text form) or BINARY, exactly so\n",
                 word.c_str());
  }
}

// False, having printed why, when the run cannot start.
bool ParseArguments(Arguments& arguments, int argc, const char* const* argv) {
  if (argc != 4) {
    std::fputs(kUsage, stdout);
    std::fflush(stdout);
    std::fputs(kUsageDetail, stderr);
    return false;
  }
  arguments.InputFileDir = argv[1];
  arguments.OutFileName = argv[2];
  const std::string sFileFormat = argv[3];
  if (sFileFormat == "BINARY") {
    arguments.FileFormat = BINARY;
    std::fputs("FileFormat - BINARY\n", stdout);
  } else if (sFileFormat == "ASKII") {
    arguments.FileFormat = ASKII;
    std::fputs("FileFormat - ASKII\n", stdout);
  } else {
    std::fputs("Not supported file format\n", stdout);
    ExplainFileFormat(sFileFormat);
    return false;
  }
  return true;
}

void AnnounceMeshType(int32_t meshType) {
  if (meshType == MANIFOLD) std::fputs("MeshType - MANIFOLD\n", stdout);
  if (meshType == TPATCH) std::fputs("MeshType - TPATCH\n", stdout);
  if (meshType == TMESH) std::fputs("MeshType - TMESH\n", stdout);
}

// Reads the three files and decodes them into `table`; the vertex pass may be
// left to `deferred`.
Status DecodeMesh(const Arguments& arguments, CornerTable& table, const RunOptions& options,
                  DeferredVertexPass& deferred) {
  if (arguments.FileFormat == BINARY) {
    int32_t meshType = -1;
    const Status status = DecodeBinaryDirectory(arguments.InputFileDir, table, meshType, deferred);
    AnnounceMeshType(meshType);
    return status;
  }
  EncodedMesh encoded;
  const Status status = ReadAndDecode(arguments.InputFileDir, encoded, table, options, &deferred);
  AnnounceMeshType(encoded.MeshType);
  return status;
}

void WarnOfSixDecimalLoss(const Arguments& arguments, const SixDecimalLoss& loss) {
  if (loss.Positions == 0) return;
  std::fprintf(stderr,
               "tavrelon: %s: the six decimals move %lld of %lld positions by more than 0.1%% of their largest "
               "coordinate (up to %.3g%%, %.3g absolute); for exact coordinates: tavrelon-export %s MESH.obj\n",
               arguments.OutFileName.c_str(), static_cast<long long>(loss.Positions), static_cast<long long>(loss.Of),
               100 * loss.LargestRelative, loss.LargestAbsolute, arguments.InputFileDir.c_str());
}

}  // namespace

int RunTavrelon(int argc, const char* const* argv) {
  // A file-size limit makes the failing write return an error, reported as
  // any other, instead of ending the process by a signal; an interrupted run
  // leaves no temporary file.
  InstallOutputCleanup();
  Arguments arguments;
  if (!ParseArguments(arguments, argc, argv)) return 1;
  // The program runs alone on its machine's cores: parsing and formatting
  // may take a second thread.
  RunOptions options;
  options.UseSecondThread = true;
  CornerTable table;
  DeferredVertexPass deferred;
  Status status = DecodeMesh(arguments, table, options, deferred);
  if (!status.Ok()) {
    // The usual mistake: a binary encoding read as text.
    if (arguments.FileFormat != BINARY && LooksBinary(arguments.InputFileDir)) {
      std::fprintf(stderr, "tavrelon: %s holds the binary form: read it with BINARY\n", arguments.InputFileDir.c_str());
    }
    return FailAndExit(status);
  }
  // The positions are placed while the corner lines are written.
  bool nearZero = false;
  status = WriteMeshFile(table, arguments.OutFileName, options, deferred, &nearZero);
  if (!status.Ok()) return FailAndExit(status);
  // The file's six decimals are its format; a mesh small enough to lose its
  // shape to them is said, for people, with the way to exact coordinates.
  if (nearZero) WarnOfSixDecimalLoss(arguments, MeasureSixDecimalLoss(table, deferred));
  return 0;
}

}  // namespace tavrelon
