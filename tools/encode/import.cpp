#include "import.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>

namespace tavrelon {

TriangleSoup ImportMeshFile(const std::string& path, std::vector<std::string>& notes) {
  Assimp::Importer importer;
  // No joining of vertices here: welding by position is the encoder's own,
  // and it needs the file's indices where the format has them.
  const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate);
  if (scene == nullptr || scene->mRootNode == nullptr) {
    throw EncodeError(std::string("cannot read the mesh file: ") + importer.GetErrorString());
  }
  TriangleSoup soup;
  int64_t dropped = 0;
  // A scene graph is shallow in practice, but its depth is the file's to
  // choose; walk it with an explicit stack of (node, transform).
  std::vector<std::pair<const aiNode*, aiMatrix4x4>> stack{{scene->mRootNode, aiMatrix4x4()}};
  while (!stack.empty()) {
    auto [node, parent] = stack.back();
    stack.pop_back();
    const aiMatrix4x4 transform = parent * node->mTransformation;
    const bool identity = transform.IsIdentity();
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
      const aiMesh& mesh = *scene->mMeshes[node->mMeshes[i]];
      const int64_t base = static_cast<int64_t>(soup.Points.size());
      if (base + mesh.mNumVertices > INT32_MAX) throw EncodeError("too many vertices");
      for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
        const aiVector3D p = identity ? mesh.mVertices[v] : transform * mesh.mVertices[v];
        soup.Points.push_back(Point3{p.x, p.y, p.z});
      }
      for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        if (face.mNumIndices != 3) {
          ++dropped;
          continue;
        }
        for (unsigned k = 0; k < 3; ++k) soup.Corners.push_back(static_cast<int32_t>(base + face.mIndices[k]));
      }
    }
    for (unsigned i = node->mNumChildren; i > 0; --i) stack.emplace_back(node->mChildren[i - 1], transform);
  }
  if (dropped > 0) notes.push_back(std::to_string(dropped) + (dropped == 1 ? " point or line dropped" : " points and lines dropped"));
  return soup;
}

}  // namespace tavrelon
