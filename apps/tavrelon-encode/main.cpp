// tavrelon-encode: turns a mesh file, or a generated mesh, into the
// decoder's three input files, in the text or the binary form; converts an
// encoding directory from one form to the other.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>

#include "binary/attributes_coder.h"
#include "binary/container.h"
#include "command_line.h"
#include "encoder/convert.h"
#include "encoder/encoded_files.h"
#include "encoder/grid.h"
#include "encoder/import.h"
#include "encoder/parts.h"
#include "encoder/round_trip.h"
#include "failure.h"
#include "io/files.h"
#include "memory_limit.h"
#include "tavrelon/encoder.h"

namespace {

using namespace tavrelon;
namespace fs = std::filesystem;

// Progress goes to standard error only when a person watches it: one line,
// the share of the run done and the stage, rewritten in place. The shares
// are the stages' rough weights in a large run (reading and checking a
// file take most of it), fixed, so the figure never goes back.
class Progress {
 public:
  Progress() : on_(isatty(2) != 0) {}
  void Stage(const std::string& text, double done) {
    if (!on_) return;
    std::fprintf(stderr, "\r\033[K%3d%% %s", static_cast<int>(100 * std::clamp(done, 0.0, 1.0)), text.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void Done() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
};

// Where each stage of a run starts, as a share of the whole: a mesh file's
// reading, then each part's checks, encoding and coding, then each part's
// writing and decoding again.
constexpr double kPartsStart = 0.35;
constexpr double kWritingStart = 0.80;
double PartStage(size_t part, size_t parts, double within) {
  return kPartsStart +
         (kWritingStart - kPartsStart) * (static_cast<double>(part) + within) / static_cast<double>(parts);
}
double WritingStage(size_t part, size_t parts, double within) {
  return kWritingStart + (1 - kWritingStart) * (static_cast<double>(part) + within) / static_cast<double>(parts);
}

// Says why the run ends; false, for the step to return.
bool Fail(Progress& progress, const std::string& what, const std::string& message) {
  progress.Done();
  std::fprintf(stderr, "tavrelon-encode: %s: %s\n", what.c_str(), message.c_str());
  return false;
}

// The run's message for a failure of the library.
std::string MessageOf(const Status& status) {
  if (status.Code != ErrorCode::CannotOpenInput) return Describe(status);
  // The mesh file itself (.obj, .off, .ply, .stl), or a file of the
  // directory being converted: the text form's named relative to it, the
  // binary form's by its path.
  if (!FileNameOf(status).ends_with(".txt")) return "cannot open the file: " + status.Reason;
  if (FileNameOf(status) != status.Path) return Describe(status);
  return status.Path + ": cannot open the file (" + status.Reason + ")";
}

// A failed step of the library, thrown to the step's end.
void Check(const Status& status) {
  if (!status.Ok()) Fail(status);
}

// Runs `step`; a refusal, or running out of memory, ends the run as `what`'s.
template <typename Step>
bool Refusable(Progress& progress, const std::string& what, Step&& step) {
  const Status status = Guarded([&] { step(); });
  return status.Ok() || Fail(progress, what, MessageOf(status));
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

double SecondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// `text` with the staging directory's path shown as the directory it stands for.
std::string Shown(std::string text, const std::string& staging, const std::string& dir) {
  for (size_t at = 0; !staging.empty() && (at = text.find(staging, at)) != std::string::npos; at += dir.size()) {
    text.replace(at, staging.size(), dir);
  }
  return text;
}

// The warning of FindCoarseGrid, on standard error; the encoding is still
// written.
void WarnOfCoarseGrid(const std::string& source, int bits, std::span<const Point3> positions,
                      std::span<const int32_t> corners) {
  const std::optional<CoarseGrid> coarse = FindCoarseGrid(bits, positions, corners);
  if (!coarse) return;
  std::fprintf(
      stderr,
      "tavrelon-encode: %s: warning: the %d-bit grid's step along %c, %.3g, is more than a quarter of the median edge "
      "length, %.3g: positions move by up to half a step and the surface loses its shape (is one coordinate far "
      "out?); use more bits or --quantize-error with the error you accept\n",
      source.c_str(), bits, "xyz"[coarse->Axis], coarse -> Step, coarse -> MedianEdge);
}

const std::vector<std::string> kEncodingFiles = {"clers.txt", "vertices.txt", "handles.txt"};

// The encodings a run writes: each prepared in a staging directory inside
// its OUTDIR and checked there; only when all are written and checked do they
// replace what the directories held, together with the vertex map. A failure
// or a signal before that removes what the run made and nothing else.
class Outputs {
 public:
  ~Outputs() { Undo(); }

  // OUTDIR made if missing, and the staging directory where its three files
  // are prepared; "" with `error` set.
  std::string Stage(const fs::path& dir, std::string& error) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    // An earlier encoding there is said once the new one replaced it.
    for (const std::string& name : kEncodingFiles) {
      if (fs::exists(dir / name, ec)) {
        replacing_.push_back(dir.string());
        break;
      }
    }
    fs::create_directories(dir, ec);
    made_.insert(made_.end(), missing.begin(), missing.end());
    if (!fs::is_directory(dir, ec)) {
      error = "cannot create the directory" + (ec ? " (" + ec.message() + ")" : std::string());
      return "";
    }
    std::string reason;
    std::string staging = set_.CreateStaging(dir.string(), kEncodingFiles, reason);
    if (staging.empty()) error = "cannot write into the directory (" + reason + ")";
    return staging;
  }

  // `text` prepared as the file `path`, replacing it at the commit; false
  // with `reason` set.
  bool Add(const std::string& path, const std::string& text, std::string& reason) {
    return Add(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), reason);
  }
  bool Add(const std::string& path, std::span<const uint8_t> bytes, std::string& reason) {
    const int fd = set_.Create(path, reason);
    bool ok = fd >= 0 && WriteAll(fd, bytes.data(), bytes.size());
    if (fd >= 0) {
      if (!ok) reason = std::strerror(errno);
      if (::close(fd) != 0 && ok) {
        ok = false;
        reason = std::strerror(errno);
      }
    }
    return ok;
  }

  // A .tvr file, said after the commit when it replaced one.
  bool AddEncodingFile(const fs::path& path, std::span<const uint8_t> bytes, std::string& reason) {
    std::error_code ec;
    if (fs::exists(path, ec)) replacing_.push_back(path.string());
    return Add(path.string(), bytes, reason);
  }

  // Everything in place; false with `error` set and nothing changed.
  bool Commit(std::string& error) {
    std::string failedPath;
    std::string reason;
    if (set_.Commit(failedPath, reason)) {
      made_.clear();
      return true;
    }
    error = failedPath + ": cannot replace the file (" + reason + ")";
    return false;
  }

  // After Commit: names each directory whose earlier encoding was replaced.
  void SayReplaced() const {
    for (const std::string& dir : replacing_) {
      std::fprintf(stderr, "tavrelon-encode: %s: replaced the encoding there\n", dir.c_str());
    }
  }

  // Removes the staged files and the directories this run made (now empty).
  void Undo() {
    set_.Discard();
    // Deepest first; a directory something else wrote into stays.
    std::sort(made_.begin(), made_.end(),
              [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    for (const fs::path& dir : made_) ::rmdir(dir.c_str());
    made_.clear();
  }

 private:
  OutputSet set_;
  std::vector<fs::path> made_;
  std::vector<std::string> replacing_;
};

// Commits every output, then says which earlier encodings it replaced; a
// failure is said as `what`'s.
bool CommitOutputs(const std::string& what, Outputs& outputs, Progress& progress) {
  std::string error;
  if (!outputs.Commit(error)) return Fail(progress, what, error + ", nothing written");
  progress.Done();
  outputs.SayReplaced();
  return true;
}

// What the command line asks for.
struct Command {
  std::string MeshPath;
  std::string OutPath;
  std::string KindName;
  std::string VertexMapPath;
  // A flag that takes a value only as --orient=outward: a flag never takes
  // the next argument, so `--orient MESH OUTDIR` keeps MESH.
  std::string OrientMode;
  bool Split = false;
  int64_t Triangles = 10000;
  bool Binary = false;
  int QuantizeBits = 0;
  double QuantizeError = 0;
  AttributeQuantization Attributes;
  bool FastDecode = false;
  bool StaticSymbols = false;
  bool SourceOrder = false;
  // OUTDIR ends in .tvr: the one file instead of a directory.
  bool OneFile = false;

  // Settled from the above once the command line is read.
  bool Orient = false;
  bool Outward = false;
  bool Generating = false;
  std::string Source;  // the mesh file, or the kind generated
  fs::path OutDir;

  bool Quantized() const { return QuantizeBits > 0 || QuantizeError > 0; }
  BinaryOptions Coding() const {
    BinaryOptions coding;
    coding.UseSecondThread = true;
    coding.FastDecode = FastDecode;
    coding.StaticSymbols = StaticSymbols;
    return coding;
  }
};

constexpr const char* kAbout =
    "Encodes a closed triangle mesh, or a patch with one boundary loop, into clers.txt, vertices.txt and\n"
    "handles.txt for tavrelon, in the text form or, with --binary, the binary form; converts an encoding\n"
    "directory between the two forms exactly.\n\n"
    "  tavrelon-encode [--binary] MESH OUTDIR                 read OBJ, OFF, PLY, STL or glTF\n"
    "  tavrelon-encode --binary MESH OUT.tvr                  the binary form's three files in one file\n"
    "  tavrelon-encode --generate KIND --triangles N OUTDIR   a synthetic mesh of about N triangles\n"
    "  tavrelon-encode [--binary [--quantize BITS] [--fast-decode]] DIR OUTDIR   convert an encoding directory (text "
    "or binary)\n";

void AddOptions(CLI::App& app, Command& command) {
  app.add_option("MESH", command.MeshPath,
                 "the mesh file to encode, or an encoding directory to convert (with --generate: OUTDIR)");
  app.add_option("OUTDIR", command.OutPath,
                 "the directory for the three files, created if missing; with --binary, a path ending in .tvr is "
                 "one file holding the three");
  auto* generate =
      app.add_option("--generate", command.KindName, "generate a mesh: sphere (genus 0), torus (genus 1), genus3")
          ->check(CLI::IsMember({"sphere", "torus", "genus3"}));
  app.add_option("--triangles", command.Triangles, "about how many triangles to generate (default 10000)")
      ->needs(generate)
      ->check(CLI::Range(int64_t{1}, kMaxTriangles / 2));
  app.add_flag(
      "--orient{consistent}", command.OrientMode,
      "flip faces so that each connected surface is consistently oriented (most faces' orientation wins); "
      "--orient=outward then also turns each closed surface of negative volume inside out, so its faces point outward");
  auto* splitFlag = app.add_flag("--split-components", command.Split,
                                 "write one encoding per connected part, OUTDIR/part-1, part-2 ..., largest first");
  app.add_option(
         "--vertex-map", command.VertexMapPath,
         "write FILE: line k holds the source vertex of vertex id k (0-based file index; for STL 3 x facet + corner; "
         "-1 for a patch's added vertex)")
      ->excludes(splitFlag);
  auto* binaryFlag = app.add_flag("--binary", command.Binary,
                                  "write the binary form (docs/binary-format.md) instead of the text form");
  app.add_option("--quantize", command.QuantizeBits,
                 "binary form: positions on a uniform grid of BITS bits per axis over the bounding box (8 to 24), "
                 "instead of exactly; the summary gives the largest error")
      ->needs(binaryFlag)
      ->check(CLI::Range(8, 24));
  app.add_option("--quantize-error", command.QuantizeError,
                 "binary form: positions on the grid of the fewest bits (8 to 24) whose largest error is at most E "
                 "(absolute, on every axis), instead of --quantize BITS")
      ->needs(binaryFlag)
      ->excludes("--quantize")
      ->check(CLI::PositiveNumber);
  app.add_option("--quantize-normals", command.Attributes.NormalBits,
                 "binary form: normals as octahedral pairs of BITS bits each (4 to 20), instead of exactly; the "
                 "summary gives the largest angle error")
      ->needs(binaryFlag)
      ->check(CLI::Range(4, 20));
  app.add_option("--quantize-uv", command.Attributes.TexcoordBits,
                 "binary form: texture coordinates on a grid of BITS bits per component over their range (4 to 24), "
                 "instead of exactly; the summary gives the largest error")
      ->needs(binaryFlag)
      ->check(CLI::Range(4, 24));
  app.add_option("--quantize-colors", command.Attributes.ColorBits,
                 "binary form: float colours on a grid of BITS bits per channel over their range (2 to 16), instead "
                 "of exactly; the summary gives the largest error")
      ->needs(binaryFlag)
      ->check(CLI::Range(2, 16));
  app.add_flag("--fast-decode", command.FastDecode,
               "binary form: code for decoding speed (fixed tables, each vertex predicted from the one before): "
               "larger files that decode several times faster")
      ->needs(binaryFlag);
  app.add_flag("--static-symbols", command.StaticSymbols,
               "binary form: the symbols on static tables measured on the mesh (clers.txt section 9): about 6% "
               "more connectivity bytes than the default coding, several times faster to decode")
      ->needs(binaryFlag)
      ->excludes("--fast-decode");
  app.add_flag("--source-order", command.SourceOrder,
               "binary form: keep the file's vertex order in an encoding of any mesh (TMESH), so that the decoded "
               "mesh and tavrelon-export give the vertices index for index (costs about log2(N) bits a vertex)")
      ->needs(binaryFlag);
}

// Fills `command`; the exit status when the program ends here (help, version
// or a bad command line), nothing when it goes on.
std::optional<int> ReadCommandLine(int argc, char** argv, CLI::App& app, Command& command) {
  AddOptions(app, command);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--orient") == 0 && std::strcmp(argv[i + 1], "outward") == 0) {
      return ReportUsageError(app, "--orient takes its value after '=': write --orient=outward");
    }
  }
  if (const auto status = ParseCommandLine(app, argc, argv)) return status;
  command.Orient = !command.OrientMode.empty();
  command.Outward = command.OrientMode == "outward";
  if (command.Orient && !command.Outward && command.OrientMode != "consistent") {
    return ReportUsageError(
        app, "--orient=" + command.OrientMode + ": the one value --orient takes is outward (--orient=outward)");
  }
  command.Generating = !command.KindName.empty();
  // With --generate the one path given lands in MESH.
  if (command.Generating && command.OutPath.empty()) std::swap(command.MeshPath, command.OutPath);
  if (command.MeshPath.empty() == !command.Generating || command.OutPath.empty()) {
    std::fprintf(stderr, "tavrelon-encode: %s\nRun with --help for more information.\n",
                 command.Generating ? "--generate takes OUTDIR alone" : "expected MESH and OUTDIR");
    return 1;
  }
  command.Source = command.Generating ? command.KindName : command.MeshPath;
  command.OutDir = command.OutPath;
  command.OneFile = ExtensionOf(command.OutPath) == "tvr";
  if (command.OneFile && !command.Binary) {
    return ReportUsageError(app, command.OutPath + ": a .tvr file holds the binary form; add --binary");
  }
  if (command.OneFile && command.Split) {
    return ReportUsageError(app, "--split-components writes one directory per part, not a .tvr file");
  }
  for (const char* name : {"--quantize-normals", "--quantize-uv", "--quantize-colors"}) {
    if (command.Split && app.get_option(name)->count() > 0)
      return ReportUsageError(app, std::string(name) + ": --split-components does not carry attributes");
  }
  return std::nullopt;
}

bool NamesEncodingDirectory(const Command& command) {
  std::error_code ec;
  return !command.Generating && fs::is_directory(command.MeshPath, ec);
}

// Whether `dir` holds a binary encoding of a mesh kept whole (TMESH): the
// type in the first section of its clers.txt. Such an encoding is converted
// by decoding it and coding its mesh again, as a mesh file would be.
bool HoldsWholeMesh(const fs::path& dir) {
  std::vector<uint8_t> clers;
  std::string reason;
  if (!ReadWholeFile((dir / "clers.txt").string(), clers, reason) || clers.size() < 15 ||
      std::memcmp(clers.data(), "TVRC", 4) != 0)
    return false;
  size_t p = 14;
  uint64_t id = 0, size = 0, type = 0;
  return binary::GetVarint(clers.data(), clers.size(), p, id) && id == 1 &&
         binary::GetVarint(clers.data(), clers.size(), p, size) &&
         binary::GetVarint(clers.data(), clers.size(), p, type) && type == static_cast<uint64_t>(TMESH);
}

// --- Converting an encoding directory ---

// A directory is converted as it is: the options that change a mesh have no
// mesh to change. The exit status when the command line asks for more.
std::optional<int> CheckConversionOptions(const CLI::App& app, const Command& command) {
  for (const char* name :
       {"--orient", "--split-components", "--vertex-map", "--quantize-normals", "--quantize-uv", "--quantize-colors"}) {
    if (app.get_option(name)->count() > 0) {
      return ReportUsageError(
          app, std::string(name) +
                   " applies to a mesh file; an encoding directory is converted as it "
                   "is (only --binary, --quantize, --quantize-error, --fast-decode and --static-symbols apply)");
    }
  }
  std::error_code ec;
  if (fs::exists(command.OutDir, ec) && fs::equivalent(command.MeshPath, command.OutDir, ec)) {
    return ReportUsageError(app, "OUTDIR is the input directory; a conversion writes into another directory");
  }
  return std::nullopt;
}

// An encoding directory on its way into the other form.
struct Conversion {
  std::chrono::steady_clock::time_point Started;
  EncodedMesh Mesh;
  bool FromBinary = false;
  BinaryEncodingBytes Bytes;  // into the binary form
  double MaxError = 0;
  int Bits = 0;  // the grid's, when quantized
  std::string Staging;
  FileSizes Written;
  CornerTable Table;  // the written files decoded
};

// Nothing is written that does not decode: the binary coder decodes the
// symbols as it codes them; the text form is decoded here.
void DecodeOrCodeInBinaryForm(const Command& command, Conversion& conversion, Progress& progress) {
  const EncodedMesh& mesh = conversion.Mesh;
  auto refuseUndecodable = [](const Status& status) {
    if (!status.Ok()) {
      Fail(ErrorCode::UnsupportedMesh, "the encoding does not decode (" + Describe(status) + "), nothing written");
    }
  };
  if (command.Binary && command.Quantized()) {
    // The grid is judged against the decoded mesh's edges.
    CornerTable table;
    refuseUndecodable(Decode(mesh, table));
    conversion.Bits = CodeOnGrid(mesh, command.Coding(), command.QuantizeBits, command.QuantizeError, conversion.Bytes,
                                 conversion.MaxError);
    progress.Done();
    WarnOfCoarseGrid(command.Source, conversion.Bits, mesh.Positions, table.Vertices);
  } else if (command.Binary) {
    refuseUndecodable(EncodeBinary(mesh, conversion.Bytes, command.Coding(), &conversion.MaxError));
  } else {
    CornerTable table;
    refuseUndecodable(Decode(mesh, table));
  }
}

// A conversion keeps the connectivity and positions: the attributes a
// binary encoding carries are named, not dropped silently.
void NoteAttributesLeft(const Command& command, Progress& progress) {
  std::vector<uint8_t> vertices;
  std::string reason;
  if (!ReadWholeFile(JoinPath(command.Source, "vertices.txt"), vertices, reason)) return;
  for (const std::string& name : binary::AttributeNamesOf(vertices)) {
    progress.Done();
    std::fprintf(stderr, "tavrelon-encode: %s: note: attribute '%s' not carried by the conversion\n",
                 command.Source.c_str(), name.c_str());
  }
}

bool ReadAndCheckEncoding(const Command& command, Conversion& conversion, Progress& progress) {
  return Refusable(progress, command.Source, [&] {
    progress.Stage("reading " + command.Source, 0);
    conversion.Mesh = ReadEncodingDirectory(command.Source, conversion.FromBinary);
    if (conversion.FromBinary) NoteAttributesLeft(command, progress);
    progress.Stage("checking " + command.Source, 0.3);
    DecodeOrCodeInBinaryForm(command, conversion, progress);
  });
}

// The sizes of the three files held in a .tvr file.
FileSizes SizesOf(const BinaryEncodingBytes& bytes) {
  return FileSizes{bytes.Clers.size(), bytes.Handles.size(), bytes.Vertices.size()};
}

// A .tvr file is checked from the very bytes written.
bool WriteAndVerifyConversionFile(const Command& command, Conversion& conversion, Outputs& outputs,
                                  Progress& progress) {
  const std::string out = command.OutDir.string();
  progress.Stage("writing " + out, 0.6);
  const std::vector<uint8_t> tvr = PackEncoding(conversion.Bytes);
  std::string reason;
  if (!outputs.AddEncodingFile(command.OutDir, tvr, reason)) {
    return Fail(progress, out, "cannot write the file (" + reason + "), nothing written");
  }
  progress.Stage("decoding " + out + " again", 0.7);
  EncodedMesh back;
  const Status mismatch =
      CheckBinaryWritten(tvr, conversion.Mesh, conversion.Bits > 0, conversion.MaxError, conversion.Table, back);
  if (!mismatch.Ok()) return Fail(progress, out, "round trip failed, nothing written: " + mismatch.Reason);
  conversion.Written = SizesOf(conversion.Bytes);
  return true;
}

bool WriteAndVerifyConversion(const Command& command, Conversion& conversion, Outputs& outputs, Progress& progress) {
  const std::string out = command.OutDir.string();
  std::string error;
  if (command.OneFile) return WriteAndVerifyConversionFile(command, conversion, outputs, progress);
  conversion.Staging = outputs.Stage(command.OutDir, error);
  const std::string& staging = conversion.Staging;
  if (staging.empty()) return Fail(progress, out, error + ", nothing written");
  progress.Stage("writing " + out, 0.6);
  const Status written =
      command.Binary ? WriteBinaryEncoding(conversion.Bytes, staging) : WriteEncodedMesh(conversion.Mesh, staging);
  if (!written.Ok()) return Fail(progress, out, Shown(Describe(written), staging, out) + ", nothing written");
  progress.Stage("decoding " + out + " again", 0.7);
  EncodedMesh back;
  const Status mismatch = command.Binary ? CheckBinaryWritten(staging, conversion.Mesh, conversion.Bits > 0,
                                                              conversion.MaxError, conversion.Table, back)
                                         : CheckTextWritten(staging, conversion.Mesh, conversion.Table);
  if (!mismatch.Ok())
    return Fail(progress, out, "round trip failed, nothing written: " + Shown(mismatch.Reason, staging, out));
  conversion.Written = SizesOnDisk(staging);
  return true;
}

void ReportConversion(const Command& command, const Conversion& conversion) {
  const EncodedMesh& mesh = conversion.Mesh;
  const int64_t triangles = TriangleCountOf(mesh);
  const int64_t vertices = static_cast<int64_t>(mesh.Positions.size());
  const int64_t genus = GenusOf(conversion.Table);
  const std::string figures = SummaryFigures(conversion.Written, command.Binary, TextFormSizes(mesh), conversion.Bits,
                                             conversion.MaxError, triangles, vertices);
  std::printf("%s: %s, %s%lld triangles, %lld vertices, %zu handle pairs, converted from the %s form; %s, %.2f s\n",
              command.Source.c_str(), mesh.MeshType == TPATCH ? "TPATCH" : "MANIFOLD",
              genus >= 0 ? ("genus " + std::to_string(genus) + ", ").c_str() : "", static_cast<long long>(triangles),
              static_cast<long long>(vertices), mesh.Handles.size() / 2, conversion.FromBinary ? "binary" : "text",
              figures.c_str(), SecondsSince(conversion.Started));
}

// An encoding directory into the other form (or the same one, quantized),
// exactly: read strictly, written, read back, decoded and compared.
bool ConvertDirectory(const Command& command, Progress& progress) {
  Conversion conversion;
  conversion.Started = std::chrono::steady_clock::now();
  if (!ReadAndCheckEncoding(command, conversion, progress)) return false;
  Outputs outputs;
  if (!WriteAndVerifyConversion(command, conversion, outputs, progress)) return false;
  if (!CommitOutputs(command.OutDir.string(), outputs, progress)) return false;
  ReportConversion(command, conversion);
  return true;
}

// --- Encoding a mesh ---

// One surface on its way to its own encoding.
struct Part {
  std::string Name;  // the source, or the source and the part's directory
  fs::path Dir;
  TriangleSoup Soup;  // as the file gives it, after --orient
  int64_t Flipped = 0;
  ClosedMesh Mesh;
  Encoding Encoded;
  // A mesh the text form cannot hold, coded whole in the binary form (TMESH):
  // its closed parts and what gives the file's mesh back from them.
  bool Whole = false;
  SoupParts Split;
  // The index in Soup of each decoded point; empty: Soup's order.
  std::vector<int32_t> SourceOfPoint;
  // The file index of each point of Soup, when it joined the file's points
  // that share a position; empty: Soup's points are the file's.
  std::vector<int32_t> FilePointOf;
  BinaryEncodingBytes Bytes;  // with --binary
  std::vector<uint8_t> Tvr;   // Bytes as one .tvr file
  // The file's attributes (with --binary, the one part of a run without
  // --split-components), and as the written files must give them back.
  std::vector<Attribute> Attributes;
  std::vector<MeshAttribute> Placed;
  std::vector<QuantizedAttribute> Quantized;  // with --quantize-normals, -uv, -colors
  bool SplitAtSeams = false;                  // ImportedMesh's
  double MaxError = 0;
  int Bits = 0;  // the grid's, when quantized
  std::string Staging;
  FileSizes Written;
};

// What an encoding run gathers on its way from the source to the summary.
struct Run {
  std::chrono::steady_clock::time_point Started;
  BuildOptions Build;
  std::vector<Part> Parts;
  std::vector<std::string> Notes;     // said on standard error before writing
  std::vector<Attribute> Attributes;  // the file's, until they go to their part
  bool SplitAtSeams = false;          // ImportedMesh's
  int64_t Rounded = 0;                // PLY doubles that became another float
  int64_t Unused = 0;                 // source vertices no triangle used
  std::vector<int32_t> SourceOfId;    // of the last part written, for --vertex-map
};

// An attribute the file holds and the encoding does not carry yet.
std::string NotCarried(const Attribute& a) {
  const int64_t n = a.Count();
  if (a.Name == "normal") return Plural(n, "normal", "normals") + " (" + a.Origin + ") not carried by the encoding";
  if (a.Name == "tangent") return Plural(n, "tangent", "tangents") + " (" + a.Origin + ") not carried by the encoding";
  if (a.Name.rfind("texcoord", 0) == 0)
    return Plural(n, "texture coordinate", "texture coordinates") + " (" + a.Origin + ") not carried by the encoding";
  if (a.Name.rfind("color", 0) == 0)
    return Plural(n, "colour", "colours") + " (" + a.Origin + ") not carried by the encoding";
  return Plural(n, "value", "values") + " of vertex property '" + a.Name + "' not carried by the encoding";
}

bool ReadOrGenerate(const Command& command, Run& run, TriangleSoup& soup, Progress& progress) {
  return Refusable(progress, command.Source, [&] {
    if (command.Generating) {
      progress.Stage("generating " + command.KindName, 0);
      soup = GenerateMesh(*ParseMeshKind(command.KindName), command.Triangles);
      run.Build.WeldByPosition = false;
    } else if (NamesEncodingDirectory(command)) {
      // A mesh kept whole: its decoded points, triangles and attributes.
      progress.Stage("decoding " + command.Source, 0);
      CornerTable table;
      int32_t meshType = -1;
      SurfaceParts parts;
      std::vector<MeshAttribute> attributes;
      const Status decoded = DecodeBinaryDirectory(command.Source, table, meshType, parts, attributes);
      if (!decoded.Ok()) Fail(ErrorCode::UnsupportedMesh, "the encoding does not decode (" + Describe(decoded) + ")");
      soup.Points = std::move(table.Positions);
      soup.Corners = std::move(table.Vertices);
      run.Build.WeldByPosition = false;
      for (MeshAttribute& m : attributes) {
        Attribute& a = run.Attributes.emplace_back();
        a.Name = m.Name;
        a.Origin = "attribute '" + m.Name + "'";
        a.Type = m.Type;
        a.Components = m.Components;
        a.Normalized = m.Normalized;
        a.Values = std::move(m.Values);
        a.PerCorner = !m.CornerIndex.empty();
        a.CornerIndex = std::move(m.CornerIndex);
      }
      if (!command.Binary) {
        for (const Attribute& a : run.Attributes) run.Notes.push_back(NotCarried(a));
        run.Attributes.clear();
      }
    } else {
      progress.Stage("reading " + command.Source, 0);
      ImportedMesh imported;
      Check(ImportMeshFile(command.Source, imported));
      soup = std::move(imported.Soup);
      run.Notes = std::move(imported.Notes);
      // The binary form carries them for a mesh kept in one piece; the text
      // form has no room for them.
      if (command.Binary && !command.Split) {
        run.Attributes = std::move(imported.Attributes);
      } else {
        for (const Attribute& a : imported.Attributes) run.Notes.push_back(NotCarried(a));
      }
      run.Rounded = imported.RoundedValues;
      run.SplitAtSeams = imported.SplitAtSeams;
    }
  });
}

// With --split-components, OUTDIR/part-1, part-2 ... largest first;
// otherwise the whole soup is the one part.
bool SplitIntoParts(const Command& command, TriangleSoup&& soup, Run& run, Progress& progress) {
  return Refusable(progress, command.Source, [&] {
    if (!command.Split) {
      run.Parts.push_back(Part{command.Source, command.OutDir, std::move(soup)});
      run.Parts.back().Attributes = std::move(run.Attributes);
      run.Parts.back().SplitAtSeams = run.SplitAtSeams;
      return;
    }
    progress.Stage("splitting into connected parts", kPartsStart);
    std::vector<TriangleSoup> soups;
    Check(SplitComponents(soup, soups, run.Build));
    for (size_t i = 0; i < soups.size(); ++i) {
      const std::string dirName = "part-" + std::to_string(i + 1);
      run.Parts.push_back(Part{command.Source + " " + dirName, command.OutDir / dirName, std::move(soups[i])});
    }
  });
}

// A flip turns (a, b, c) into (a, c, b): per-corner attribute indices swap
// with their corners (per-point ones follow their points by themselves).
void FollowFlips(const std::vector<int32_t>& before, Part& part) {
  if (before.size() != part.Soup.Corners.size()) return;
  for (Attribute& a : part.Attributes) {
    if (!a.PerCorner || a.CornerIndex.size() != before.size()) continue;
    for (size_t c = 0; c < before.size(); c += 3) {
      if (before[c + 1] != part.Soup.Corners[c + 1]) std::swap(a.CornerIndex[c + 1], a.CornerIndex[c + 2]);
    }
  }
}

void OrientPart(const Command& command, const BuildOptions& build, Part& part) {
  if (command.Outward) {
    const std::vector<int32_t> before = part.Soup.Corners;
    Check(OrientTriangles(part.Soup, nullptr, build));
    Check(TurnOutward(part.Soup, nullptr, build));
    FollowFlips(before, part);
    // Faces that end up the other way round from the file's.
    for (size_t c = 0; c < before.size(); c += 3) part.Flipped += before[c + 1] != part.Soup.Corners[c + 1];
  } else {
    const std::vector<int32_t> before = part.Attributes.empty() ? std::vector<int32_t>{} : part.Soup.Corners;
    Check(OrientTriangles(part.Soup, &part.Flipped, build));
    FollowFlips(before, part);
  }
}

void CodeInBinaryForm(const Command& command, Part& part, Progress& progress) {
  if (command.Quantized()) {
    part.Bits = CodeOnGrid(part.Encoded, command.Coding(), command.QuantizeBits, command.QuantizeError, part.Bytes,
                           part.MaxError);
    progress.Done();
    WarnOfCoarseGrid(part.Name, part.Bits, part.Mesh.Positions, part.Mesh.Corners);
    return;
  }
  const Status status = EncodeBinary(part.Encoded, part.Bytes, command.Coding(), &part.MaxError);
  if (!status.Ok()) {
    Fail(ErrorCode::UnsupportedMesh,
         "the binary form's coder refuses the encoding (a bug in the encoder): " + Describe(status));
  }
}

// What a point cloud is told: the text form needs triangles (WayOut follows).
Status NoFaces(const TriangleSoup& soup) {
  Status status = Status::Of(ErrorCode::UnsupportedMesh);
  status.Reason =
      "no faces, only " + Plural(static_cast<int64_t>(soup.Points.size()), "vertex", "vertices") + " (a point cloud?)";
  return status;
}

// The way past a mesh the text form cannot hold, after its refusal.
std::string WayOut(const Command& command) {
  if (command.Split) return "; without --split-components, --binary keeps any mesh whole and exact";
  return "; the text form cannot hold it: --binary keeps any mesh whole and exact";
}

// A mesh the text form cannot hold, in the binary form: split into closed
// parts and records that give the file's mesh back exactly.
void CodeWhole(const Command& command, Part& part, Progress& progress) {
  // A point per facet corner (STL): its vertices are the points with the same bits.
  if (ExtensionOf(part.Name) == "stl") part.Soup = JoinIdenticalPoints(part.Soup, &part.FilePointOf);
  // A glTF repeats a point wherever its normal or texture coordinate
  // changes: joined, the parts stay whole across those seams.
  if (part.SplitAtSeams) JoinIdenticalPointsKeepingAttributes(part.Soup, part.Attributes, &part.FilePointOf);
  part.Whole = true;
  // The soup as it is and, when some faces are wound against their
  // neighbours, oriented: the smaller coding is kept.
  std::vector<SoupParts> splits;
  Check(SplitSoupBothWays(part.Soup, splits));
  size_t chosen = 0;
  auto code = [&](int quantizeBits) {
    BinaryOptions options = command.Coding();
    options.QuantizeBits = quantizeBits;
    Check(CodeSoupParts(splits, part.Soup.Points.size(), command.SourceOrder, options, part.Bytes, &part.SourceOfPoint,
                        &part.MaxError, &chosen));
    return part.MaxError;
  };
  if (command.Quantized()) {
    part.Bits = ChooseGridBits(part.Soup.Points, command.QuantizeBits, command.QuantizeError, code);
    progress.Done();
    WarnOfCoarseGrid(part.Name, part.Bits, part.Soup.Points, part.Soup.Corners);
  } else {
    code(0);
  }
  part.Split = std::move(splits[chosen]);
  if (part.Attributes.empty()) return;
  std::vector<int32_t> pointOfId = part.SourceOfPoint;
  if (pointOfId.empty()) {
    pointOfId.resize(part.Soup.Points.size());
    for (size_t i = 0; i < pointOfId.size(); ++i) pointOfId[i] = static_cast<int32_t>(i);
  }
  Check(CarryAttributes(part.Soup, part.Attributes, IdsOfSoupCorners(part.Soup, pointOfId), pointOfId, part.Bytes,
                        &part.Placed, command.Attributes, &part.Quantized));
}

// An attribute a quantization was asked for and could not hold.
void NoteKeptExact(const Part& part, Run& run) {
  for (const QuantizedAttribute& q : part.Quantized) {
    if (q.Bits == 0) run.Notes.push_back("attribute '" + q.Name + "' kept exact (" + q.KeptExact + ")");
  }
}

// Orients (with --orient), checks and builds, encodes and, with --binary,
// codes one part; a refusal names the part.
bool EncodePart(const Command& command, size_t index, Run& run, Progress& progress) {
  Part& part = run.Parts[index];
  const size_t count = run.Parts.size();
  const std::string refusalOf =
      command.Split ? command.Source + ": " + part.Dir.filename().string() + " of " + std::to_string(count) + " (" +
                          Plural(static_cast<int64_t>(part.Soup.Corners.size() / 3), "triangle", "triangles") +
                          "), nothing written"
                    : command.Source;
  return Refusable(progress, refusalOf, [&] {
    if (command.Orient) {
      progress.Stage("orienting " + part.Name, PartStage(index, count, 0));
      OrientPart(command, run.Build, part);
    }
    progress.Stage("checking " + part.Name, PartStage(index, count, 0));
    const Status built =
        part.Soup.Corners.empty() ? NoFaces(part.Soup) : BuildClosedMesh(part.Soup, part.Mesh, run.Build);
    // Unused vertices are dropped by the text form; the binary form keeps them.
    const bool whole = !built.Ok() || (command.Binary && part.Mesh.UnusedVertices > 0);
    if (whole && (built.Code == ErrorCode::UnsupportedMesh || built.Ok()) && command.Binary && !command.Split) {
      progress.Stage("coding " + part.Name + " whole in the binary form", PartStage(index, count, 0.4));
      CodeWhole(command, part, progress);
      NoteKeptExact(part, run);
      return;
    }
    if (built.Code == ErrorCode::UnsupportedMesh) Fail(ErrorCode::UnsupportedMesh, built.Reason + WayOut(command));
    Check(built);
    run.Unused += part.Mesh.UnusedVertices;
    Check(EncodeMesh(part.Mesh, part.Encoded, [&](int32_t seed) {
      progress.Stage("encoding " + part.Name + ", seed " + std::to_string(seed), PartStage(index, count, 0.4));
    }));
    if (command.Binary) {
      progress.Stage("coding " + part.Name + " in the binary form", PartStage(index, count, 0.8));
      CodeInBinaryForm(command, part, progress);
      if (!part.Attributes.empty()) {
        Check(CarryAttributes(part.Soup, part.Attributes,
                              IdsOfSoupCorners(part.Mesh, part.Encoded, part.Soup.Corners.size()),
                              SourceOfIds(part.Mesh, part.Encoded.VertexOrder), part.Bytes, &part.Placed,
                              command.Attributes, &part.Quantized));
      }
    }
    NoteKeptExact(part, run);
  });
}

// Every part is checked and encoded before anything is written: a refusal of
// one part leaves nothing behind.
bool EncodeEachPart(const Command& command, Run& run, Progress& progress) {
  for (size_t index = 0; index < run.Parts.size(); ++index) {
    if (!EncodePart(command, index, run, progress)) return false;
  }
  return true;
}

void SayNotes(const Command& command, Run& run, Progress& progress) {
  if (run.Unused > 0) run.Notes.push_back(Plural(run.Unused, "unused vertex dropped", "unused vertices dropped"));
  for (const std::string& note : run.Notes) {
    progress.Done();
    std::fprintf(stderr, "tavrelon-encode: %s: note: %s\n", command.Source.c_str(), note.c_str());
  }
}

bool WritePartIntoStaging(const Command& command, size_t index, size_t count, Part& part, Outputs& outputs,
                          Progress& progress) {
  const std::string dir = part.Dir.string();
  progress.Stage("writing " + dir, WritingStage(index, count, 0));
  if (command.OneFile) {
    part.Tvr = PackEncoding(part.Bytes);
    std::string reason;
    if (!outputs.AddEncodingFile(part.Dir, part.Tvr, reason)) {
      return Fail(progress, dir, "cannot write the file (" + reason + "), nothing written");
    }
    part.Written = SizesOf(part.Bytes);
    return true;
  }
  std::string error;
  part.Staging = outputs.Stage(part.Dir, error);
  if (part.Staging.empty()) return Fail(progress, dir, error + ", nothing written");
  const Status written =
      command.Binary ? WriteBinaryEncoding(part.Bytes, part.Staging) : WriteEncodedMesh(part.Encoded, part.Staging);
  if (!written.Ok()) return Fail(progress, dir, Shown(MessageOf(written), part.Staging, dir) + ", nothing written");
  part.Written = SizesOnDisk(part.Staging);
  return true;
}

// The staged files' attributes, decoded, against what was placed on the
// decoded mesh from the file: every value's bits and every corner's index.
Status CompareAttributes(const Part& part) {
  if (part.Placed.empty()) return Status{};
  CornerTable table;
  int32_t meshType = -1;
  SurfaceParts parts;
  std::vector<MeshAttribute> decoded;
  Status status;
  if (part.Tvr.empty()) {
    status = DecodeBinaryDirectory(part.Staging, table, meshType, parts, decoded);
  } else {
    // The one file's bytes as written.
    BinaryEncodingBytes files;
    status = UnpackEncoding(part.Tvr, files);
    if (status.Ok()) status = DecodeBinaryEncoding(files, table, meshType);
    if (status.Ok()) status = DecodeBinaryAttributes(files, table, decoded);
  }
  if (!status.Ok()) return Differs("decoding the written attributes failed: " + Describe(status));
  if (decoded.size() != part.Placed.size()) return Differs("the written files hold another number of attributes");
  for (size_t i = 0; i < decoded.size(); ++i) {
    const MeshAttribute& a = decoded[i];
    const MeshAttribute& b = part.Placed[i];
    if (a.Name != b.Name || a.Type != b.Type || a.Components != b.Components || a.Normalized != b.Normalized ||
        a.Values != b.Values || a.CornerIndex != b.CornerIndex) {
      return Differs("attribute '" + b.Name + "' decodes to other values");
    }
  }
  return Status{};
}

// The staged files of a mesh coded whole, decoded, against the file's mesh.
bool VerifyStagedWhole(const Part& part, Run& run, Progress& progress) {
  CornerTable table;
  int32_t meshType = -1;
  Status status = part.Tvr.empty() ? DecodeBinaryDirectory(part.Staging, table, meshType)
                                   : DecodeBuffer(part.Tvr, table, &meshType);
  if (!status.Ok()) status = Differs("decoding the written files failed: " + Describe(status));
  // Position i of the decoded mesh is the file's point `SourceOfId[i]`.
  run.SourceOfId = part.SourceOfPoint;
  if (run.SourceOfId.empty()) {
    run.SourceOfId.resize(part.Soup.Points.size());
    for (size_t i = 0; i < run.SourceOfId.size(); ++i) run.SourceOfId[i] = static_cast<int32_t>(i);
  }
  if (status.Ok()) {
    status = CompareWholeWithSource(part.Soup, table, run.SourceOfId,
                                    part.Bits > 0 ? std::optional<double>(part.MaxError) : std::nullopt);
  }
  if (status.Ok()) status = CompareAttributes(part);
  // The vertex map names the file's points.
  if (!part.FilePointOf.empty()) {
    for (int32_t& p : run.SourceOfId) {
      if (p >= 0) p = part.FilePointOf[static_cast<size_t>(p)];
    }
  }
  if (status.Ok()) return true;
  return Fail(progress, part.Name,
              "round trip failed (a bug in the encoder), nothing written: " +
                  Shown(status.Reason, part.Staging, part.Dir.string()));
}

// Reads the staged files back, decodes them and compares the result with
// the mesh and with the source's own triangles and positions.
bool VerifyStagedPart(const Command& command, size_t index, size_t count, const Part& part, Run& run,
                      Progress& progress) {
  const std::string dir = part.Dir.string();
  progress.Stage("decoding " + dir + " again", WritingStage(index, count, 0.3));
  if (part.Whole) return VerifyStagedWhole(part, run, progress);
  DecodedArrays decoded;
  Status mismatch =
      command.OneFile  ? CheckBinaryFiles(part.Mesh, part.Encoded, part.Bits > 0, part.MaxError, part.Tvr, &decoded)
      : command.Binary ? CheckBinaryFiles(part.Mesh, part.Encoded, part.Bits > 0, part.MaxError, part.Staging, &decoded)
                       : CheckEncodedFiles(part.Mesh, part.Encoded.SeedCorner, part.Staging, &decoded);
  run.SourceOfId = SourceOfIds(part.Mesh, part.Encoded.VertexOrder);
  if (mismatch.Ok()) mismatch = CompareWithSource(part.Soup, part.Mesh, run.SourceOfId, decoded);
  if (mismatch.Ok()) mismatch = CompareAttributes(part);
  if (!mismatch.Ok()) {
    return Fail(
        progress, part.Name,
        "round trip failed (a bug in the encoder), nothing written: " + Shown(mismatch.Reason, part.Staging, dir));
  }
  return true;
}

bool WriteAndVerifyEachPart(const Command& command, Run& run, Outputs& outputs, Progress& progress) {
  const size_t count = run.Parts.size();
  for (size_t index = 0; index < count; ++index) {
    Part& part = run.Parts[index];
    if (!WritePartIntoStaging(command, index, count, part, outputs, progress)) return false;
    if (!VerifyStagedPart(command, index, count, part, run, progress)) return false;
  }
  return true;
}

bool WriteVertexMap(const Command& command, const Run& run, Outputs& outputs, Progress& progress) {
  if (command.VertexMapPath.empty()) return true;
  progress.Stage("writing " + command.VertexMapPath, 1);
  std::string reason;
  if (!outputs.Add(command.VertexMapPath, VertexMapText(run.SourceOfId), reason)) {
    return Fail(progress, command.VertexMapPath, "cannot write the vertex map (" + reason + "), nothing written");
  }
  return true;
}

// Each quantized attribute and its largest error, for the summary.
std::string QuantizedFigures(const Part& part) {
  std::string out;
  char line[160];
  for (const QuantizedAttribute& q : part.Quantized) {
    if (q.Bits == 0) continue;
    std::snprintf(line, sizeof line, ", %s on %d bits (largest %s %.3g%s)", q.Name.c_str(), q.Bits,
                  q.Normal ? "angle error" : "error", q.MaxError, q.Normal ? " degrees" : "");
    out += line;
  }
  return out;
}

// A mesh coded whole: what it holds and what coding it took.
void ReportWhole(const Command& command, const Run& run, const Part& part, double seconds) {
  const SoupParts& split = part.Split;
  int64_t added = 0;
  for (const auto& a : split.Records.Added) added += static_cast<int64_t>(a.size());
  std::string extra;
  if (command.Orient) extra += ", " + Plural(part.Flipped, "face flipped", "faces flipped");
  if (run.Rounded > 0)
    extra += ", " + Plural(run.Rounded, "double value rounded to the nearest float",
                           "double values rounded to the nearest float");
  if (part.Bits > 0) extra += GridFigures(part.Bits, part.MaxError);
  extra += QuantizedFigures(part);
  const int64_t triangles = static_cast<int64_t>(part.Soup.Corners.size() / 3);
  const int64_t vertices = static_cast<int64_t>(part.Soup.Points.size());
  std::printf(
      "%s: TMESH, %s (%s closed by an added vertex, %s rejoined), %s kept apart, %s, %s, %s%s; %s, %.2f s\n",
      part.Name.c_str(), Plural(static_cast<int64_t>(split.Parts.size()), "closed part", "closed parts").c_str(),
      Plural(added, "hole", "holes").c_str(),
      Plural(static_cast<int64_t>(split.Records.Repeats.size()), "vertex copy", "vertex copies").c_str(),
      Plural(static_cast<int64_t>(split.LooseTriangles.size()), "triangle", "triangles").c_str(),
      Plural(triangles, "triangle", "triangles").c_str(), Plural(vertices, "vertex", "vertices").c_str(),
      Plural(static_cast<int64_t>(split.UnusedPoints.size()), "unused vertex kept", "unused vertices kept").c_str(),
      extra.c_str(), FileFigures(part.Written, triangles, vertices).c_str(), seconds);
}

// One line per part on standard output.
void Report(const Command& command, const Run& run, double seconds) {
  for (size_t i = 0; i < run.Parts.size(); ++i) {
    const Part& part = run.Parts[i];
    if (part.Whole) {
      ReportWhole(command, run, part, seconds);
      continue;
    }
    std::string extra;
    if (command.Orient) extra += ", " + Plural(part.Flipped, "face flipped", "faces flipped");
    if (SignedVolume(part.Mesh) < 0) extra += ", inward-facing (negative volume; --orient=outward turns it)";
    if (i == 0 && run.Rounded > 0)
      extra += ", " + Plural(run.Rounded, "double value rounded to the nearest float",
                             "double values rounded to the nearest float");
    extra += QuantizedFigures(part);
    const std::string figures =
        SummaryFigures(part.Written, command.Binary, command.Binary ? TextFormSizes(part.Encoded) : part.Written,
                       part.Bits, part.MaxError, part.Mesh.TriangleCount(), part.Mesh.VertexCount());
    std::printf("%s: %s, genus %lld, %d triangles, %d vertices, %zu handle pairs, seed %d%s; %s, %.2f s\n",
                part.Name.c_str(), part.Mesh.MeshType == TPATCH ? "TPATCH" : "MANIFOLD",
                static_cast<long long>(part.Mesh.Genus), part.Mesh.TriangleCount(), part.Mesh.VertexCount(),
                part.Encoded.Handles.size() / 2, part.Encoded.SeedsTried, extra.c_str(), figures.c_str(), seconds);
  }
}

}  // namespace

// A mesh file, or a generated mesh, becomes one encoding per part: everything
// is read, checked, encoded, written and verified before anything replaces
// what OUTDIR held.
int main(int argc, char** argv) {
  tavrelon::OneArenaUnderAddressLimit();
  CLI::App app{kAbout, "tavrelon-encode"};
  Command command;
  if (const auto status = ReadCommandLine(argc, argv, app, command)) return *status;
  InstallOutputCleanup();
  Progress progress;
  if (NamesEncodingDirectory(command)) {
    if (const auto status = CheckConversionOptions(app, command)) return *status;
    if (!HoldsWholeMesh(command.MeshPath)) return ConvertDirectory(command, progress) ? 0 : 1;
  }
  Run run;
  run.Started = std::chrono::steady_clock::now();
  TriangleSoup soup;
  if (!ReadOrGenerate(command, run, soup, progress)) return 1;
  if (!SplitIntoParts(command, std::move(soup), run, progress)) return 1;
  if (!EncodeEachPart(command, run, progress)) return 1;
  SayNotes(command, run, progress);
  Outputs outputs;
  if (!WriteAndVerifyEachPart(command, run, outputs, progress)) return 1;
  if (!WriteVertexMap(command, run, outputs, progress)) return 1;
  if (!CommitOutputs(command.Source, outputs, progress)) return 1;
  Report(command, run, SecondsSince(run.Started));
  return 0;
}
