// tavrelon-encode: turns a mesh file, or a generated mesh, into the
// decoder's three input files, in the text or the binary form; converts an
// encoding directory from one form to the other.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>

#include "command_line.h"
#include "encoder/convert.h"
#include "encoder/encoded_files.h"
#include "encoder/round_trip.h"
#include "io/files.h"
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

int Fail(Progress& progress, const std::string& what, const std::string& message) {
  progress.Done();
  std::fprintf(stderr, "tavrelon-encode: %s: %s\n", what.c_str(), message.c_str());
  return 1;
}

// One surface on its way to its own encoding.
struct Part {
  std::string Name;  // the source, or the source and the part's directory
  fs::path Dir;
  TriangleSoup Soup;  // as the file gives it, after --orient
  int64_t Flipped = 0;
  ClosedMesh Mesh;
  Encoding Encoded;
  BinaryEncodingBytes Bytes;  // with --binary
  double MaxError = 0;
  int Bits = 0;  // the grid's, when quantized
  FileSizes Written;
};

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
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

  OutputSet& Set() { return set_; }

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

// `text` with the staging directory's path shown as the directory it stands for.
std::string Shown(std::string text, const std::string& staging, const std::string& dir) {
  for (size_t at = 0; !staging.empty() && (at = text.find(staging, at)) != std::string::npos; at += dir.size()) {
    text.replace(at, staging.size(), dir);
  }
  return text;
}

double SecondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The summary's figures of the files written: the binary form's against the
// text form's size.
std::string Figures(const FileSizes& written, bool binary, const FileSizes& text, int quantizeBits, double maxError,
                    int64_t triangles, int64_t vertices) {
  std::string figures =
      std::string(binary ? "binary form: " : "text form: ") + FileFigures(written, triangles, vertices);
  if (binary) {
    char share[96];
    std::snprintf(
        share, sizeof share, ", %.1f%% of the text form's %llu B",
        text.Total() > 0 ? 100.0 * static_cast<double>(written.Total()) / static_cast<double>(text.Total()) : 0.0,
        static_cast<unsigned long long>(text.Total()));
    figures += share;
  }
  if (quantizeBits > 0) {
    char error[96];
    std::snprintf(error, sizeof error, ", positions on a grid of %d bits per axis, largest error %.3g", quantizeBits,
                  maxError);
    figures += error;
  }
  return figures;
}

// The grid step of each axis at `bits` (0 for an axis the grid leaves
// exact: zero extent or no finite value), as the binary coder takes it.
std::array<double, 3> GridSteps(std::span<const Point3> positions, int bits) {
  std::array<double, 3> steps{};
  for (int i = 0; i < 3; ++i) {
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (const Point3& p : positions) {
      const float x = i == 0 ? p.x : i == 1 ? p.y : p.z;
      if (std::isfinite(x)) lo = std::min(lo, x), hi = std::max(hi, x);
    }
    if (lo < hi)
      steps[static_cast<size_t>(i)] = (static_cast<double>(hi) - lo) / static_cast<double>((int64_t{1} << bits) - 1);
  }
  return steps;
}

// Codes the positions on a grid: of `bits` bits, or with `errorBound` > 0 of
// the fewest bits from 8 to 24 whose half step on every axis is within it,
// more when the floats' own rounding still leaves an error beyond it. Returns
// the bits used; throws EncodeError when 24 bits cannot keep to the bound.
int CodeOnGrid(const EncodedMesh& mesh, BinaryOptions options, int bits, double errorBound, BinaryEncodingBytes& bytes,
               double& maxError) {
  int first = bits;
  if (errorBound > 0) {
    for (first = 8; first < 24; ++first) {
      const std::array<double, 3> steps = GridSteps(mesh.Positions, first);
      if (*std::max_element(steps.begin(), steps.end()) / 2 <= errorBound) break;
    }
  }
  const int last = errorBound > 0 ? 24 : first;
  for (int b = first; b <= last; ++b) {
    options.QuantizeBits = b;
    const Status status = EncodeBinary(mesh, bytes, options, &maxError);
    if (!status.Ok())
      throw EncodeError("the binary form's coder refuses the encoding (a bug in the encoder): " + Describe(status));
    if (errorBound <= 0 || maxError <= errorBound) return b;
  }
  char text[160];
  std::snprintf(text, sizeof text,
                "--quantize-error %g: even a grid of 24 bits per axis leaves a largest error of %.3g", errorBound,
                maxError);
  throw EncodeError(std::string(text) + "; allow at least that, or keep the positions exact (no --quantize-error)");
}

// A grid step beyond a quarter of the median edge moves vertices by more
// than an eighth of a typical edge along an axis: enough to fold small
// triangles and crumple the surface, as one far outlier stretching the box
// does. Said on standard error; the encoding is still written.
void WarnOfCoarseGrid(const std::string& source, int bits, std::span<const Point3> positions,
                      std::span<const int32_t> corners) {
  const std::array<double, 3> steps = GridSteps(positions, bits);
  const size_t axis = static_cast<size_t>(std::max_element(steps.begin(), steps.end()) - steps.begin());
  std::vector<double> lengths;
  lengths.reserve(corners.size());
  for (size_t t = 0; t + 2 < corners.size(); t += 3) {
    for (size_t k = 0; k < 3; ++k) {
      const Point3& a = positions[static_cast<size_t>(corners[t + k])];
      const Point3& b = positions[static_cast<size_t>(corners[t + (k + 1) % 3])];
      const double d =
          std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y, static_cast<double>(a.z) - b.z);
      if (std::isfinite(d)) lengths.push_back(d);
    }
  }
  if (lengths.empty()) return;
  std::nth_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2), lengths.end());
  const double median = lengths[lengths.size() / 2];
  if (!(steps[axis] > median / 4)) return;
  std::fprintf(
      stderr,
      "tavrelon-encode: %s: warning: the %d-bit grid's step along %c, %.3g, is more than a quarter of the median edge "
      "length, %.3g: positions move by up to half a step and the surface loses its shape (is one coordinate far "
      "out?); use more bits or --quantize-error with the error you accept\n",
      source.c_str(), bits, "xyz"[axis], steps[axis], median);
}

struct Conversion {
  fs::path In;
  fs::path Out;
  bool Binary = false;
  int QuantizeBits = 0;
  double QuantizeError = 0;
  bool FastDecode = false;
};

// An encoding directory into the other form (or the same one, quantized),
// exactly: read strictly, written, read back, decoded and compared.
int ConvertDirectory(const Conversion& job, Progress& progress) {
  const std::string source = job.In.string();
  const auto started = std::chrono::steady_clock::now();
  EncodedMesh mesh;
  bool fromBinary = false;
  BinaryEncodingBytes bytes;
  double maxError = 0;
  int bits = 0;
  try {
    progress.Stage("reading " + source, 0);
    mesh = ReadEncodingDirectory(source, fromBinary);
    // Nothing is written that does not decode: the binary coder decodes the
    // symbols as it codes them; the text form is decoded here.
    progress.Stage("checking " + source, 0.3);
    if (job.Binary && (job.QuantizeBits > 0 || job.QuantizeError > 0)) {
      // The grid is judged against the decoded mesh's edges.
      CornerTable table;
      const Status status = Decode(mesh, table);
      if (!status.Ok()) throw EncodeError("the encoding does not decode (" + Describe(status) + "), nothing written");
      BinaryOptions options;
      options.UseSecondThread = true;
      options.FastDecode = job.FastDecode;
      bits = CodeOnGrid(mesh, options, job.QuantizeBits, job.QuantizeError, bytes, maxError);
      progress.Done();
      WarnOfCoarseGrid(source, bits, mesh.Positions, table.Vertices);
    } else if (job.Binary) {
      BinaryOptions options;
      options.UseSecondThread = true;
      options.FastDecode = job.FastDecode;
      const Status status = EncodeBinary(mesh, bytes, options, &maxError);
      if (!status.Ok()) throw EncodeError("the encoding does not decode (" + Describe(status) + "), nothing written");
    } else {
      CornerTable table;
      const Status status = Decode(mesh, table);
      if (!status.Ok()) throw EncodeError("the encoding does not decode (" + Describe(status) + "), nothing written");
    }
  } catch (const EncodeError& error) {
    return Fail(progress, source, error.what());
  } catch (const std::bad_alloc&) {
    return Fail(progress, source, "not enough memory");
  }

  const std::string out = job.Out.string();
  Outputs outputs;
  std::string error;
  const std::string staging = outputs.Stage(job.Out, error);
  if (staging.empty()) return Fail(progress, out, error + ", nothing written");
  progress.Stage("writing " + out, 0.6);
  const Status written = job.Binary ? WriteBinaryEncoding(bytes, staging) : WriteEncodedMesh(mesh, staging);
  if (!written.Ok()) return Fail(progress, out, Shown(Describe(written), staging, out) + ", nothing written");
  progress.Stage("decoding " + out + " again", 0.7);
  CornerTable table;
  EncodedMesh back;
  const std::string mismatch = job.Binary ? CheckBinaryWritten(staging, mesh, bits > 0, maxError, table, back)
                                          : CheckTextWritten(staging, mesh, table);
  if (!mismatch.empty())
    return Fail(progress, out, "round trip failed, nothing written: " + Shown(mismatch, staging, out));
  const FileSizes sizes = SizesOnDisk(staging);
  if (!outputs.Commit(error)) return Fail(progress, out, error + ", nothing written");
  progress.Done();
  outputs.SayReplaced();
  const int64_t triangles = TriangleCountOf(mesh);
  const int64_t vertices = static_cast<int64_t>(mesh.Positions.size());
  const int64_t genus = GenusOf(table);
  const std::string figures = Figures(sizes, job.Binary, TextFormSizes(mesh), bits, maxError, triangles, vertices);
  std::printf("%s: %s, %s%lld triangles, %lld vertices, %zu handle pairs, converted from the %s form; %s, %.2f s\n",
              source.c_str(), mesh.MeshType == TPATCH ? "TPATCH" : "MANIFOLD",
              genus >= 0 ? ("genus " + std::to_string(genus) + ", ").c_str() : "", static_cast<long long>(triangles),
              static_cast<long long>(vertices), mesh.Handles.size() / 2, fromBinary ? "binary" : "text",
              figures.c_str(), SecondsSince(started));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Encodes a closed triangle mesh, or a patch with one boundary loop, into clers.txt, vertices.txt and\n"
      "handles.txt for tavrelon, in the text form or, with --binary, the binary form; converts an encoding\n"
      "directory between the two forms exactly.\n\n"
      "  tavrelon-encode [--binary] MESH OUTDIR                 read OBJ, OFF, PLY or STL\n"
      "  tavrelon-encode --generate KIND --triangles N OUTDIR   a synthetic mesh of about N triangles\n"
      "  tavrelon-encode [--binary [--quantize BITS] [--fast-decode]] DIR OUTDIR   convert an encoding directory (text "
      "or binary)\n",
      "tavrelon-encode"};
  std::string meshPath;
  std::string outPath;
  std::string kindName;
  std::string vertexMapPath;
  // A flag that takes a value only as --orient=outward: a flag never takes
  // the next argument, so `--orient MESH OUTDIR` keeps MESH.
  std::string orientMode;
  bool split = false;
  int64_t triangles = 10000;
  app.add_option("MESH", meshPath,
                 "the mesh file to encode, or an encoding directory to convert (with --generate: OUTDIR)");
  app.add_option("OUTDIR", outPath, "the directory for the three files; created if missing");
  auto* generate = app.add_option("--generate", kindName, "generate a mesh: sphere (genus 0), torus (genus 1), genus3")
                       ->check(CLI::IsMember({"sphere", "torus", "genus3"}));
  app.add_option("--triangles", triangles, "about how many triangles to generate (default 10000)")
      ->needs(generate)
      ->check(CLI::Range(int64_t{1}, kMaxTriangles / 2));
  app.add_flag(
      "--orient{consistent}", orientMode,
      "flip faces so that each connected surface is consistently oriented (most faces' orientation wins); "
      "--orient=outward then also turns each closed surface of negative volume inside out, so its faces point outward");
  auto* splitFlag = app.add_flag("--split-components", split,
                                 "write one encoding per connected part, OUTDIR/part-1, part-2 ..., largest first");
  app.add_option(
         "--vertex-map", vertexMapPath,
         "write FILE: line k holds the source vertex of vertex id k (0-based file index; for STL 3 x facet + corner; "
         "-1 for a patch's added vertex)")
      ->excludes(splitFlag);
  bool binary = false;
  int quantizeBits = 0;
  auto* binaryFlag =
      app.add_flag("--binary", binary, "write the binary form (docs/binary-format.md) instead of the text form");
  app.add_option("--quantize", quantizeBits,
                 "binary form: positions on a uniform grid of BITS bits per axis over the bounding box (8 to 24), "
                 "instead of exactly; the summary gives the largest error")
      ->needs(binaryFlag)
      ->check(CLI::Range(8, 24));
  double quantizeError = 0;
  app.add_option("--quantize-error", quantizeError,
                 "binary form: positions on the grid of the fewest bits (8 to 24) whose largest error is at most E "
                 "(absolute, on every axis), instead of --quantize BITS")
      ->needs(binaryFlag)
      ->excludes("--quantize")
      ->check(CLI::PositiveNumber);
  bool fastDecode = false;
  app.add_flag("--fast-decode", fastDecode,
               "binary form: code for decoding speed (fixed tables, each vertex predicted from the one before): "
               "larger files that decode several times faster")
      ->needs(binaryFlag);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--orient") == 0 && std::strcmp(argv[i + 1], "outward") == 0) {
      return ReportUsageError(app, "--orient takes its value after '=': write --orient=outward");
    }
  }
  if (const auto status = ParseCommandLine(app, argc, argv)) return *status;
  InstallOutputCleanup();
  const bool orient = !orientMode.empty();
  const bool outward = orientMode == "outward";
  if (orient && !outward && orientMode != "consistent") {
    return ReportUsageError(app,
                            "--orient=" + orientMode + ": the one value --orient takes is outward (--orient=outward)");
  }
  const bool generating = !kindName.empty();
  // With --generate the one path given lands in MESH.
  if (generating && outPath.empty()) std::swap(meshPath, outPath);
  if (meshPath.empty() == !generating || outPath.empty()) {
    std::fprintf(stderr, "tavrelon-encode: %s\nRun with --help for more information.\n",
                 generating ? "--generate takes OUTDIR alone" : "expected MESH and OUTDIR");
    return 1;
  }
  const std::string source = generating ? kindName : meshPath;
  const fs::path outDir = outPath;

  Progress progress;
  std::error_code ec;
  if (!generating && fs::is_directory(meshPath, ec)) {
    // A directory is converted as it is: the options that change a mesh
    // have no mesh to change.
    for (const char* name : {"--orient", "--split-components", "--vertex-map"}) {
      if (app.get_option(name)->count() > 0) {
        return ReportUsageError(app, std::string(name) +
                                         " applies to a mesh file; an encoding directory is converted as it "
                                         "is (only --binary, --quantize and --fast-decode apply)");
      }
    }
    if (fs::exists(outDir, ec) && fs::equivalent(meshPath, outDir, ec)) {
      return ReportUsageError(app, "OUTDIR is the input directory; a conversion writes into another directory");
    }
    return ConvertDirectory(Conversion{meshPath, outDir, binary, quantizeBits, quantizeError, fastDecode}, progress);
  }
  const auto started = std::chrono::steady_clock::now();
  std::vector<Part> parts;
  std::vector<std::string> notes;
  int64_t rounded = 0;
  BuildOptions options;
  try {
    TriangleSoup soup;
    if (generating) {
      progress.Stage("generating " + kindName, 0);
      soup = GenerateMesh(*ParseMeshKind(kindName), triangles);
      options.WeldByPosition = false;
    } else {
      progress.Stage("reading " + source, 0);
      ImportedMesh imported = ImportMeshFile(source);
      soup = std::move(imported.Soup);
      notes = std::move(imported.Notes);
      rounded = imported.RoundedValues;
    }
    if (split) {
      progress.Stage("splitting into connected parts", kPartsStart);
      std::vector<TriangleSoup> soups = SplitComponents(soup, options);
      for (size_t i = 0; i < soups.size(); ++i) {
        const std::string dirName = "part-" + std::to_string(i + 1);
        parts.push_back(Part{source + " " + dirName, outDir / dirName, std::move(soups[i]), 0, {}, {}, {}, 0, 0, {}});
      }
    } else {
      parts.push_back(Part{source, outDir, std::move(soup), 0, {}, {}, {}, 0, 0, {}});
    }
  } catch (const EncodeError& error) {
    return Fail(progress, source, error.what());
  } catch (const std::bad_alloc&) {
    return Fail(progress, source, "not enough memory");
  }

  // Every part is checked and encoded before anything is written: a
  // refusal of one part leaves nothing behind.
  int64_t unused = 0;
  for (size_t index = 0; index < parts.size(); ++index) {
    Part& part = parts[index];
    const std::string refusalOf =
        split ? source + ": " + part.Dir.filename().string() + " of " + std::to_string(parts.size()) + " (" +
                    Plural(static_cast<int64_t>(part.Soup.Corners.size() / 3), "triangle", "triangles") +
                    "), nothing written"
              : source;
    try {
      if (orient) {
        progress.Stage("orienting " + part.Name, PartStage(index, parts.size(), 0));
        if (outward) {
          const std::vector<int32_t> before = part.Soup.Corners;
          OrientTriangles(part.Soup, options);
          TurnOutward(part.Soup, options);
          // Faces that end up the other way round from the file's.
          for (size_t c = 0; c < before.size(); c += 3) part.Flipped += before[c + 1] != part.Soup.Corners[c + 1];
        } else {
          part.Flipped = OrientTriangles(part.Soup, options);
        }
      }
      progress.Stage("checking " + part.Name, PartStage(index, parts.size(), 0));
      part.Mesh = BuildClosedMesh(part.Soup, options);
      unused += part.Mesh.UnusedVertices;
      part.Encoded = EncodeMesh(part.Mesh, [&](int32_t seed) {
        progress.Stage("encoding " + part.Name + ", seed " + std::to_string(seed), PartStage(index, parts.size(), 0.4));
      });
      if (binary) {
        progress.Stage("coding " + part.Name + " in the binary form", PartStage(index, parts.size(), 0.8));
        BinaryOptions coding;
        coding.UseSecondThread = true;
        coding.FastDecode = fastDecode;
        if (quantizeBits > 0 || quantizeError > 0) {
          part.Bits = CodeOnGrid(part.Encoded, coding, quantizeBits, quantizeError, part.Bytes, part.MaxError);
          progress.Done();
          WarnOfCoarseGrid(part.Name, part.Bits, part.Mesh.Positions, part.Mesh.Corners);
        } else {
          const Status status = EncodeBinary(part.Encoded, part.Bytes, coding, &part.MaxError);
          if (!status.Ok())
            throw EncodeError("the binary form's coder refuses the encoding (a bug in the encoder): " +
                              Describe(status));
        }
      }
    } catch (const EncodeError& error) {
      return Fail(progress, refusalOf, error.what());
    } catch (const std::bad_alloc&) {
      return Fail(progress, refusalOf, "not enough memory");
    }
  }
  if (unused > 0) notes.push_back(Plural(unused, "unused vertex dropped", "unused vertices dropped"));
  for (const std::string& note : notes) {
    progress.Done();
    std::fprintf(stderr, "tavrelon-encode: %s: note: %s\n", source.c_str(), note.c_str());
  }

  Outputs outputs;
  std::vector<int32_t> sourceOfId;
  for (size_t index = 0; index < parts.size(); ++index) {
    Part& part = parts[index];
    progress.Stage("writing " + part.Dir.string(), WritingStage(index, parts.size(), 0));
    const std::string dir = part.Dir.string();
    std::string error;
    const std::string staging = outputs.Stage(part.Dir, error);
    if (staging.empty()) return Fail(progress, dir, error + ", nothing written");
    try {
      if (binary) {
        const Status status = WriteBinaryEncoding(part.Bytes, staging);
        if (!status.Ok()) throw EncodeError(Describe(status));
      } else {
        WriteEncodedFiles(part.Encoded, staging);
      }
    } catch (const EncodeError& error) {
      return Fail(progress, dir, Shown(error.what(), staging, dir) + ", nothing written");
    }
    part.Written = SizesOnDisk(staging);
    progress.Stage("decoding " + dir + " again", WritingStage(index, parts.size(), 0.3));
    DecodedArrays decoded;
    std::string mismatch;
    if (binary) {
      // The binary files decode to the table Decode gives their text form,
      // so the text form's comparison with the file applies; quantized
      // positions are checked against the error bound and then stand in for
      // the exact ones they approximate.
      CornerTable table;
      EncodedMesh back;
      const bool quantized = part.Bits > 0;
      mismatch = CheckBinaryWritten(staging, part.Encoded, quantized, part.MaxError, table, back);
      if (mismatch.empty() && quantized) {
        // The encoder's vertex k is placed at entry k; within the bound there,
        // the exact positions take the grid's place for the comparisons.
        if (std::memcmp(table.Positions.data(), back.Positions.data(), back.Positions.size() * sizeof(Point3)) != 0 ||
            table.Positions.size() != back.Positions.size()) {
          mismatch = "the decoded positions are not in vertex-id order";
        }
        table.Positions = part.Encoded.Positions;
      }
      if (mismatch.empty()) {
        mismatch = CompareDecoded(part.Mesh, part.Encoded.SeedCorner, table, part.Encoded.Positions);
        decoded.MeshType = back.MeshType;
        decoded.Corners = std::move(table.Vertices);
        decoded.Positions = std::move(table.Positions);
      }
    } else {
      mismatch = CheckEncodedFiles(part.Mesh, part.Encoded.SeedCorner, staging, &decoded);
    }
    sourceOfId = SourceOfIds(part.Mesh, part.Encoded.VertexOrder);
    if (mismatch.empty()) mismatch = CompareWithSource(part.Soup, part.Mesh, sourceOfId, decoded);
    if (!mismatch.empty()) {
      return Fail(progress, part.Name,
                  "round trip failed (a bug in the encoder), nothing written: " + Shown(mismatch, staging, dir));
    }
  }
  if (!vertexMapPath.empty()) {
    progress.Stage("writing " + vertexMapPath, 1);
    std::string text;
    text.reserve(sourceOfId.size() * 8);
    char digits[16];
    for (int32_t s : sourceOfId) {
      text.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, s).ptr - digits));
      text.push_back('\n');
    }
    std::string reason;
    const int fd = outputs.Set().Create(vertexMapPath, reason);
    bool ok = fd >= 0 && WriteAll(fd, text.data(), text.size());
    if (fd >= 0) {
      if (!ok) reason = std::strerror(errno);
      if (::close(fd) != 0 && ok) {
        ok = false;
        reason = std::strerror(errno);
      }
    }
    if (!ok) return Fail(progress, vertexMapPath, "cannot write the vertex map (" + reason + "), nothing written");
  }
  {
    std::string error;
    if (!outputs.Commit(error)) return Fail(progress, source, error + ", nothing written");
  }
  progress.Done();
  outputs.SayReplaced();
  const double seconds = SecondsSince(started);
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    std::string extra;
    if (orient) extra += ", " + Plural(part.Flipped, "face flipped", "faces flipped");
    if (SignedVolume(part.Mesh) < 0) extra += ", inward-facing (negative volume; --orient=outward turns it)";
    if (i == 0 && rounded > 0)
      extra += ", " + Plural(rounded, "double value rounded to the nearest float",
                             "double values rounded to the nearest float");
    const std::string figures = Figures(part.Written, binary, binary ? TextFormSizes(part.Encoded) : part.Written,
                                        part.Bits, part.MaxError, part.Mesh.TriangleCount(), part.Mesh.VertexCount());
    std::printf("%s: %s, genus %lld, %d triangles, %d vertices, %zu handle pairs, seed %d%s; %s, %.2f s\n",
                part.Name.c_str(), part.Mesh.MeshType == TPATCH ? "TPATCH" : "MANIFOLD",
                static_cast<long long>(part.Mesh.Genus), part.Mesh.TriangleCount(), part.Mesh.VertexCount(),
                part.Encoded.Handles.size() / 2, part.Encoded.SeedsTried, extra.c_str(), figures.c_str(), seconds);
  }
  return 0;
}
