// The encoder's calls as the tests use them: a failure is thrown as Refused
// with the failure's description, so that a table of cases can compare
// messages and a setup step cannot go on past a failure unseen.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "tavrelon/encoder.h"

namespace tavrelon::testing {

struct Refused : std::runtime_error {
  explicit Refused(const Status& status) : std::runtime_error(Describe(status)), Code(status.Code) {}
  ErrorCode Code;
};

inline void Must(const Status& status) {
  if (!status.Ok()) throw Refused(status);
}

inline ClosedMesh Built(const TriangleSoup& soup, const BuildOptions& options = {}) {
  ClosedMesh mesh;
  Must(BuildClosedMesh(soup, mesh, options));
  return mesh;
}

inline Encoding Encoded(const ClosedMesh& mesh) {
  Encoding encoding;
  Must(EncodeMesh(mesh, encoding));
  return encoding;
}

inline ImportedMesh Imported(const std::string& path) {
  ImportedMesh mesh;
  Must(ImportMeshFile(path, mesh));
  return mesh;
}

using MeshReader = Status (*)(std::string_view, ImportedMesh&);

inline ImportedMesh Read(MeshReader reader, std::string_view text) {
  ImportedMesh mesh;
  Must(reader(text, mesh));
  return mesh;
}

}  // namespace tavrelon::testing
