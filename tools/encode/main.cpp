// tavrelon-encode: turns a mesh file, or a generated mesh, into the
// decoder's three input files.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "command_line.h"
#include "encoded_files.h"
#include "encoder.h"
#include "generate.h"
#include "import.h"

namespace {

using namespace tavrelon;
namespace fs = std::filesystem;

// Progress goes to standard error only when a person watches it.
class Progress {
 public:
  // Descriptor 2 is standard error, so redirecting it to a file or pipe turns the stage lines off.
  Progress() : on_(isatty(2) != 0) {}
  void Stage(const std::string& text) {
    if (!on_) return;
    // Returns to the start of the line and erases it, so a shorter text leaves no tail of the
    // longer one before it. There is no newline, hence the explicit flush.
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  // Wipes the stage line so that lasting output starts on an empty one. Repeated calls print
  // nothing more until another stage is shown.
  void Done() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
};

// Clears the stage line, prints the message and returns the exit status, so main can end with a
// single return statement.
int Fail(Progress& progress, const std::string& what, const std::string& message) {
  progress.Done();
  std::fprintf(stderr, "tavrelon-encode: %s: %s\n", what.c_str(), message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Encodes a closed triangle mesh, or a patch with one boundary loop, into clers.txt, vertices.txt and\n"
      "handles.txt for tavrelon.\n\n"
      "  tavrelon-encode MESH OUTDIR                            read OBJ, PLY, OFF or STL\n"
      "  tavrelon-encode --generate KIND --triangles N OUTDIR   a synthetic mesh of about N triangles\n",
      "tavrelon-encode"};
  std::string meshPath;
  std::string outPath;
  std::string kindName;
  int64_t triangles = 10000;
  app.add_option("MESH", meshPath, "the mesh file to encode (with --generate: OUTDIR)");
  app.add_option("OUTDIR", outPath, "the directory for the three files; created if missing");
  auto* generate = app.add_option("--generate", kindName, "generate a mesh: sphere (genus 0), torus (genus 1), genus3")
                       ->check(CLI::IsMember({"sphere", "torus", "genus3"}));
  // The upper bound equals the triangle limit in BuildClosedMesh, which leaves room for a boundary
  // fan that can at most double the count.
  app.add_option("--triangles", triangles, "about how many triangles to generate (default 10000)")
      ->needs(generate)
      ->check(CLI::Range(int64_t{1}, kMaxTriangles / 2));
  if (const auto status = ParseCommandLine(app, argc, argv)) return *status;
  // IsMember admits only the three kind names, so a non-empty kindName means that --generate was
  // given.
  const bool generating = !kindName.empty();
  // With --generate the one path given lands in MESH.
  if (generating && outPath.empty()) std::swap(meshPath, outPath);
  // A mesh path must be present exactly when not generating. "--generate torus out" passes, since
  // the swap left meshPath empty and outPath "out"; "--generate torus a b" fails because meshPath
  // is still "a".
  if (meshPath.empty() == !generating || outPath.empty()) {
    std::fprintf(stderr, "tavrelon-encode: %s\nRun with --help for more information.\n",
                 generating ? "--generate takes OUTDIR alone" : "expected MESH and OUTDIR");
    return 1;
  }
  const std::string source = generating ? kindName : meshPath;
  const fs::path outDir = outPath;

  Progress progress;
  const auto started = std::chrono::steady_clock::now();
  ClosedMesh mesh;
  std::vector<std::string> notes;
  try {
    TriangleSoup soup;
    BuildOptions options;
    if (generating) {
      progress.Stage("generating " + kindName);
      // The optional can be dereferenced unchecked because the option's IsMember check has already
      // limited kindName to the names ParseMeshKind lists.
      soup = GenerateMesh(*ParseMeshKind(kindName), triangles);
      // A generator's indices already define its vertices, so points that happen to share a
      // position must stay apart.
      options.WeldByPosition = false;
    } else {
      progress.Stage("reading " + source);
      soup = ImportMeshFile(source, notes);
    }
    progress.Stage("checking the mesh");
    mesh = BuildClosedMesh(soup, options);
  } catch (const EncodeError& error) {
    return Fail(progress, source, error.what());
  } catch (const std::bad_alloc&) {
    // std::bad_alloc does not derive from EncodeError, so without its own handler a mesh too big
    // for memory would end the program with no message.
    return Fail(progress, source, "not enough memory");
  }
  if (mesh.UnusedVertices > 0) {
    notes.push_back(std::to_string(mesh.UnusedVertices) +
                    (mesh.UnusedVertices == 1 ? " unused vertex dropped" : " unused vertices dropped"));
  }
  // Notes do not stop the run or change the exit status; they are printed before encoding starts,
  // so they appear even if encoding then fails.
  for (const std::string& note : notes) {
    progress.Done();
    std::fprintf(stderr, "tavrelon-encode: %s: note: %s\n", source.c_str(), note.c_str());
  }

  Encoding encoded;
  try {
    encoded = EncodeMesh(mesh, [&](int32_t seed) { progress.Stage("encoding, seed " + std::to_string(seed)); });
  } catch (const EncodeError& error) {
    return Fail(progress, source, error.what());
  } catch (const std::bad_alloc&) {
    return Fail(progress, source, "not enough memory");
  }

  progress.Stage("writing " + outDir.string());
  std::error_code ec;
  // The error code is not examined, as the directory test that follows decides: a directory that
  // already existed passes just like a new one.
  fs::create_directories(outDir, ec);
  if (!fs::is_directory(outDir)) return Fail(progress, outDir.string(), "cannot create the directory");
  try {
    WriteEncodedFiles(encoded, outDir);
  } catch (const EncodeError& error) {
    return Fail(progress, outDir.string(), error.what());
  }
  progress.Stage("decoding " + outDir.string() + " again");
  // Works from the output directory, not from the encoding in memory, so the writing step is
  // covered as well. The seed corner is passed along because the comparison needs to know which
  // mesh corner became decoder corner 0.
  const std::string mismatch = CheckEncodedFiles(mesh, encoded.SeedCorner, outDir);
  if (!mismatch.empty()) {
    // Output that failed the check is deleted so that nobody picks it up later. Removal errors go
    // into ec and are ignored, leaving the mismatch as the reported failure.
    for (const char* name : {"clers.txt", "vertices.txt", "handles.txt"}) fs::remove(outDir / name, ec);
    return Fail(progress, source, "round trip failed (a bug in the encoder): " + mismatch);
  }
  progress.Done();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // For a TPATCH the counts describe the closed mesh, including the added vertex and its fan: a
  // lone triangle has three boundary edges, so it counts as 4 triangles and 4 vertices. Handles
  // holds two entries per pair, hence the halving.
  std::printf("%s: %s, genus %lld, %d triangles, %d vertices, %zu handle pairs, seed %d, %.2f s\n", source.c_str(),
              mesh.MeshType == TPATCH ? "TPATCH" : "MANIFOLD", static_cast<long long>(mesh.Genus), mesh.TriangleCount(),
              mesh.VertexCount(), encoded.Handles.size() / 2, encoded.SeedsTried, seconds);
  return 0;
}
